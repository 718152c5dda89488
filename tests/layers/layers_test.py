#!/usr/bin/env python3
"""The layer test: every `#include "..."` and every CMake link line of the tree
must follow an edge of the allowed-edges table (layers.txt), and the table must
have no cycle.

    layers_test.py <source root>             checks the tree
    layers_test.py --graph <source root>     prints the edges the tree has
    layers_test.py --self-test               shows that the check catches faults

A file belongs to the node of its folder: the longest folder of its path that the
table lists, else the first component of its path, and below tests/ the first two
(tests/burn, tests/support). A test folder may use
what the folder it tests may use, that folder itself and tests/support, besides
its own entry in the table.
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_SUFFIXES = ('.cpp', '.h', '.cc', '.hpp')
# Headers the build writes (cmake/*.in), on every target's path.
SKIPPED_DIRS = {'.git', '.ci'}


def read_table(path):
    """{node: set of nodes it may use}, in the order the file lists the nodes."""
    table = {}
    with open(path) as f:
        for number, raw in enumerate(f, 1):
            line = raw.split('#', 1)[0].strip()
            if not line:
                continue
            if ':' not in line:
                raise SystemExit('%s:%d: expected "folder: folders it may use"' % (path, number))
            node, uses = line.split(':', 1)
            node = node.strip()
            if node in table:
                raise SystemExit('%s:%d: %s is listed twice' % (path, number, node))
            table[node] = set(uses.split())
    return table


def build_dirs(root):
    """Folders below root that are build trees (they hold a CMakeCache.txt)."""
    return {name for name in os.listdir(root) if os.path.exists(os.path.join(root, name, 'CMakeCache.txt'))}


def node_of(relpath, table):
    parts = relpath.split('/')
    for n in range(len(parts) - 1, 0, -1):
        candidate = '/'.join(parts[:n])
        if candidate in table:
            return candidate
    if parts[0] == 'tests' and len(parts) > 2:
        return parts[0] + '/' + parts[1]
    return parts[0]


def allowed(source, target, table):
    if source == target:
        return True
    if target in table.get(source, ()):
        return True
    if source == 'tests' or source.startswith('tests/'):
        tested = source[len('tests/'):].split('/')[0]
        if target == tested or target == 'tests/support' or target in table.get(tested, ()):
            return True
    return False


def generated_headers(root):
    names = set()
    cmake = os.path.join(root, 'cmake')
    if os.path.isdir(cmake):
        names = {f[:-3] for f in os.listdir(cmake) if f.endswith('.in')}
    return names


def resolve(root, including, name, generated):
    """The path below root that `#include "name"` in `including` names, or None."""
    here = os.path.dirname(including)
    # The tests' fixtures are "support/...", the one folder of tests/ on a path.
    bases = (here, '', 'tests') if name.startswith('support/') else (here, '')
    for base in bases:
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    if os.path.basename(name) in generated:
        return None
    return '?' + name


def walk(root):
    skip = SKIPPED_DIRS | build_dirs(root)
    for top, dirs, files in os.walk(root):
        rel = os.path.relpath(top, root)
        if rel == '.':
            dirs[:] = sorted(d for d in dirs if d not in skip and not d.startswith('.'))
        else:
            dirs.sort()
        for f in sorted(files):
            yield os.path.normpath(os.path.join(rel, f))


def include_edges(root, table):
    """(source node, target node, where) for every include of the tree."""
    generated = generated_headers(root)
    for path in walk(root):
        if not path.endswith(SOURCE_SUFFIXES):
            continue
        with open(os.path.join(root, path), errors='replace') as f:
            text = f.read()
        for match in INCLUDE.finditer(text):
            line = text.count('\n', 0, match.start()) + 1
            target = resolve(root, path, match.group(1), generated)
            if target is None:
                continue
            where = '%s:%d: #include "%s"' % (path, line, match.group(1))
            if target.startswith('?'):
                yield (node_of(path, table), None, where)
                continue
            yield (node_of(path, table), node_of(target, table), where)


CALL = re.compile(r'\b(trv_library|target_link_libraries|add_library|add_executable)\s*\(([^()]*)\)', re.S)
KEYWORDS = {'PUBLIC', 'PRIVATE', 'INTERFACE', 'DEPENDS', 'EXCLUDE', 'STATIC', 'SHARED', 'OBJECT'}


def cmake_edges(root, table):
    """(source node, target node, where) for every project library a link line names.

    A library named after a folder stands for that folder; testsupport for
    tests/support. Outside libraries (Threads::Threads, crypt, GTest::gtest) and
    names made of variables are not the layers' business.
    """
    folders = set(table) | {d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d))}
    aliases = {'testsupport': 'tests/support'}
    for path in walk(root):
        if os.path.basename(path) != 'CMakeLists.txt':
            continue
        with open(os.path.join(root, path)) as f:
            text = re.sub(r'#[^\n]*', '', f.read())
        node = node_of(path, table)
        for match in CALL.finditer(text):
            words = match.group(2).split()
            if match.group(1) in ('add_library', 'add_executable'):
                continue
            line = text.count('\n', 0, match.start()) + 1
            items = words[1:]
            # The test program of a folder, wherever its build file names it.
            tested = re.match(r'test_(\w+)$', words[0]) if words else None
            if tested:
                source = 'tests/' + tested.group(1)
            else:
                source = aliases.get(words[0], node) if words else node
            if match.group(1) == 'trv_library':
                # Only what follows DEPENDS, up to the next keyword.
                if 'DEPENDS' not in items:
                    continue
                items = items[items.index('DEPENDS') + 1:]
                stop = next((i for i, w in enumerate(items) if w in KEYWORDS), len(items))
                items = items[:stop]
            for item in items:
                if item in KEYWORDS or '$' in item or '::' in item:
                    continue
                target = aliases.get(item, item)
                if target not in folders and target not in aliases.values():
                    continue
                yield (source, target, '%s:%d: links %s' % (path, line, item))


def cycle(table):
    """One cycle of the table as a list of nodes, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 'open'
        stack.append(node)
        for used in sorted(table.get(node, ())):
            if state.get(used) == 'open':
                return stack[stack.index(used):] + [used]
            if used not in state:
                found = visit(used)
                if found:
                    return found
        stack.pop()
        state[node] = 'done'
        return None

    for node in table:
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def problems(root, table_path):
    table = read_table(table_path)
    found = []
    loop = cycle(table)
    if loop:
        found.append('%s: cycle %s' % (table_path, ' -> '.join(loop)))
    for node, uses in table.items():
        for used in sorted(uses):
            if used not in table:
                found.append('%s: %s uses %s, which the table does not list' % (table_path, node, used))
    for source, target, where in list(include_edges(root, table)) + list(cmake_edges(root, table)):
        if target is None:
            found.append(where + ': no such header')
        elif not allowed(source, target, table):
            found.append('%s: %s -> %s is not an allowed edge' % (where, source, target))
    return found


def graph(root, table_path):
    table = read_table(table_path)
    edges = {}
    for source, target, _ in list(include_edges(root, table)) + list(cmake_edges(root, table)):
        if target is not None and target != source:
            edges.setdefault(source, set()).add(target)
    for source in sorted(edges):
        print('%s: %s' % (source, ' '.join(sorted(edges[source]))))


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'w') as f:
        f.write(text)


def self_test():
    """A small tree with one fault of each kind: each must be reported, and the
    same tree without them must pass."""
    failures = []
    with tempfile.TemporaryDirectory() as root:
        write(root, 'layers.txt', 'top: low\nlow:\n')
        write(root, 'low/A.h', '#pragma once\n')
        write(root, 'top/B.cpp', '#include "low/A.h"\n#include "B.h"\n#include "BuildSettings.h"\n')
        write(root, 'top/B.h', '#pragma once\n')
        write(root, 'cmake/BuildSettings.h.in', '')
        write(root, 'top/CMakeLists.txt', 'trv_library(top DEPENDS low Threads::Threads)\n')
        write(root, 'tests/top/BTest.cpp', '#include "top/B.h"\n#include "low/A.h"\n#include "support/F.h"\n')
        write(root, 'tests/support/F.h', '#pragma once\n')
        clean = problems(root, os.path.join(root, 'layers.txt'))
        if clean:
            failures.append('a sound tree was refused: %s' % clean)

        faults = [
            ('low/C.cpp', '#include "top/B.h"\n', 'low/C.cpp:1: #include "top/B.h": low -> top'),
            ('low/CMakeLists.txt', 'target_link_libraries(low\n  PUBLIC top)\n', 'low/CMakeLists.txt:1: links top: low -> top'),
            ('low/D.cpp', '#include "top/Missing.h"\n', 'no such header'),
        ]
        for path, text, expected in faults:
            write(root, path, text)
            found = problems(root, os.path.join(root, 'layers.txt'))
            if not any(expected in p for p in found):
                failures.append('%s was not reported: %s' % (expected, found))
            os.remove(os.path.join(root, path))

        write(root, 'layers.txt', 'top: low\nlow: mid\nmid: top\n')
        found = problems(root, os.path.join(root, 'layers.txt'))
        if not any('cycle' in p for p in found):
            failures.append('the cycle top -> low -> mid -> top was not reported: %s' % found)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ['--self-test']:
        return self_test()
    if len(argv) == 3 and argv[1] == '--graph':
        graph(argv[2], os.path.join(argv[2], 'layers.txt'))
        return 0
    if len(argv) != 2:
        print(__doc__)
        return 2
    root = argv[1]
    found = problems(root, os.path.join(root, 'layers.txt'))
    for problem in found:
        print(problem)
    if found:
        print('%d fault%s against layers.txt' % (len(found), '' if len(found) == 1 else 's'))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))

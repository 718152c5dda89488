#!/usr/bin/env python3
"""The web pages in a real browser: headless Chromium driven through Selenium against
a server whose writers and history are in known states (web_fixture).

Checks the status page in English and German (writer states, history, no leftover
markers or untranslated texts, no broken images, a hostile user name shown as text),
German for browsers that name a country only (de-DE, de-CH, de-AT), the refresh
interval, the About page, the status port's redirect, the help page reached from a
configuration error banner, every page at 1280 px and on a 390-px phone (within the
screen, the columns that matter shown, clear of the header), the summary and 404
pages, and the configuration editor: wrong and right passwords against the bytes of
the configuration file, refused values marked at their fields, check boxes, the
drive speed menus and "-", the password change, a bad line's banner and a foreign
site's POST. Screenshots (many at 1280 and 390 px) go to --out.

Exit status 77 (skipped) when Chromium is not installed."""
import argparse
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
DRIVER = shutil.which("chromedriver") or "/usr/bin/chromedriver"
SOURCE = Path(__file__).resolve().parents[3]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)
    return condition


class Fixture:
    def __init__(self, program, http, mode=None):
        args = [program, http] + ([mode] if mode else [])
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline().split()
        if len(line) != 4 or line[0] != "READY":
            self.stop()
            raise RuntimeError("web_fixture did not start: %r" % line)
        self.port, self.status_port = int(line[1]), int(line[2])
        self.config = Path(line[3])

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def stop(self):
        if self.process.stdin:
            self.process.stdin.close()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class ForeignSite:
    """A page of another origin (another port), served while the block runs."""

    def __init__(self, body):
        import http.server
        import threading
        page = ("<!DOCTYPE html><html><body>%s</body></html>" % body).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


def browser(language, profile):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1280,1000", "--user-data-dir=" + profile, "--lang=" + language.split(",")[0],
                 "--accept-lang=" + language):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    # No sockets opened ahead of a navigation: one left silent for 10 seconds is the
    # writer protocol's, and the browser would read the greeting as its answer.
    options.add_experimental_option("prefs", {"intl.accept_languages": language,
                                              "net.network_prediction_options": 2})
    # The console shows what a Content-Security-Policy refused.
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(DRIVER), options=options)


@contextlib.contextmanager
def browsing(language, profiles):
    """A browser asking for `language`, with a new profile kept in `profiles`."""
    profiles.append(tempfile.mkdtemp(prefix="trv-chromium-"))
    driver = browser(language, profiles[-1])
    try:
        yield driver
    finally:
        driver.quit()


def catalogue(path):
    """The keys and values of a catalogue file, continuation lines joined."""
    entries = {}
    text = Path(path).read_text(encoding="utf-8").replace("\\\n", "")
    for line in text.splitlines():
        m = re.match(r"^(.*?)\s*=\s*(.*)$", line)
        if m and not line.startswith(" "):
            entries[m.group(1)] = m.group(2)
    return entries


def keys_in_use():
    """Every <i18n> key of the installed pages and of the server's own texts."""
    keys = set()
    files = [p for p in (SOURCE / "http").rglob("*") if p.is_file() and p.suffix not in (".png", ".ico", ".css")]
    files += list((SOURCE / "web").glob("*.cpp")) + [SOURCE / "burn" / "History.cpp"]
    for f in files:
        found = re.findall(r"<i18n>(.*?)</i18n>", f.read_text(encoding="utf-8", errors="replace"))
        # A key the code computes ("<i18n>" + escaped text + "</i18n>") is no literal one.
        keys.update(k for k in found if not (f.suffix == ".cpp" and '" + ' in k))
    return keys


def images_broken(driver):
    return driver.execute_script(
        "return Array.from(document.images).filter(i => !i.complete || i.naturalWidth === 0).map(i => i.src);")


def leftovers(driver):
    source = driver.page_source
    found = re.findall(r"@[A-Za-z]+@|</?i18n>|<!-- (?:writers|connects|sessions|statistics|store|CDROMs|logo) -->|<(?:yyyy|mm|dd|time)/>",
                       source)
    return found


def policy_refusals(driver):
    """What the pages' Content-Security-Policy refused since the last call."""
    return [e["message"] for e in driver.get_log("browser")
            if "Content Security Policy" in e["message"] or "frame-ancestors" in e["message"]]


def cell_texts(driver):
    from selenium.webdriver.common.by import By
    return [e.text.strip() for e in driver.find_elements(By.CSS_SELECTOR, "td, th, h1, h2, nav a, .pills a")]


PHONE = 390


class Phone:
    """The page as a 390-px phone shows it (the viewport line honoured), for the
    length of a with block."""

    def __init__(self, driver):
        self.driver = driver

    def __enter__(self):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": PHONE, "height": 844, "deviceScaleFactor": 1, "mobile": True})
        return self

    def __exit__(self, *_):
        self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def full_screenshot(driver, path):
    """The whole page, not only what the window shows."""
    import base64
    size = driver.execute_cdp_cmd("Page.getLayoutMetrics", {})["cssContentSize"]
    shot = driver.execute_cdp_cmd("Page.captureScreenshot", {
        "format": "png", "captureBeyondViewport": True,
        "clip": {"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1}})
    Path(path).write_bytes(base64.b64decode(shot["data"]))


def screenshots(driver, out, name):
    """<name>-1280.png and <name>-390.png of the page shown now (not loaded again, so
    the answer to a POST can be taken too)."""
    full_screenshot(driver, out / (name + "-1280.png"))
    with Phone(driver):
        driver.execute_script("return document.body.offsetHeight")
        full_screenshot(driver, out / (name + "-390.png"))


def layout_problems(driver):
    """What a phone user would be hurt by: a page wider than the screen, a box that
    scrolls sideways, content flush under the header."""
    return driver.execute_script("""
        const problems = [];
        const width = window.innerWidth;
        if (document.documentElement.scrollWidth > width)
            problems.push('page ' + document.documentElement.scrollWidth + ' px wide');
        for (const e of document.querySelectorAll('body *')) {
            if (['INPUT', 'TEXTAREA', 'SELECT', 'OPTION'].includes(e.tagName)) continue;
            const style = getComputedStyle(e);
            if (style.display === 'none') continue;
            if (e.scrollWidth > e.clientWidth + 1 && style.overflowX !== 'visible')
                problems.push(e.tagName + (e.id ? '#' + e.id : '') + ' scrolls sideways');
            const r = e.getBoundingClientRect();
            if (r.width > 0 && r.right > width + 1) problems.push(e.tagName + (e.id ? '#' + e.id : '') + ' ends at ' + r.right);
        }
        const header = document.querySelector('header.top');
        const first = document.querySelector('main > *');
        if (header && first) {
            const gap = first.getBoundingClientRect().top - header.getBoundingClientRect().bottom;
            if (gap < 8) problems.push('content ' + gap + ' px under the header');
        }
        if (document.compatMode !== 'CSS1Compat') problems.push('quirks mode');
        if (!document.querySelector('meta[name=viewport]')) problems.push('no viewport line');
        return problems.slice(0, 10);""")


def visible(driver, selector):
    """The texts of the elements of `selector` that are shown within the screen's width."""
    return driver.execute_script("""
        return Array.from(document.querySelectorAll(arguments[0])).filter(e => {
            const r = e.getBoundingClientRect();
            return getComputedStyle(e).display !== 'none' && r.width > 0 && r.left >= 0 && r.right <= window.innerWidth + 1;
        }).map(e => e.innerText.trim());""", selector)


def status_page(driver, fixture, out, language, english, german):
    from selenium.webdriver.common.by import By
    driver.get(fixture.url("/status.html"))
    name = "status-" + language[:2]
    driver.save_screenshot(str(out / (name + ".png")))
    rows = [r.text for r in driver.find_elements(By.CSS_SELECTOR, "#writers tr")]
    check(len(rows) == 4, "%s: a header and three writers: %r" % (name, rows))
    words = {"en": ("free", "reserved by", "writing (cdrecord)"),
             "de": ("frei", "reserviert von", "schreibt (cdrecord)")}[language[:2]]
    if len(rows) == 4:
        check(words[0] in rows[1], "%s: writer 1 is free: %r" % (name, rows[1]))
        check(words[1] + " <img src=x onerror=alert(1)>@pc7" in rows[2], "%s: writer 2 reserved by the user: %r" % (name, rows[2]))
        left = re.search(r"(\d\d):(\d\d):(\d\d)", rows[2])
        seconds = left and int(left.group(1)) * 3600 + int(left.group(2)) * 60 + int(left.group(3))
        check(left is not None and 7323 - 600 < seconds <= 7323,
              "%s: about 2:02 h of the reservation left: %r" % (name, rows[2]))
        check(words[2] in rows[3] and "42%" in rows[3], "%s: writer 3 writing at 42%%: %r" % (name, rows[3]))
    history = driver.find_element(By.ID, "sessions").text
    result = {"en": "Medium not writable", "de": "Medium nicht beschreibbar"}[language[:2]]
    check("alice" in history and "bob" in history and result in history,
          "%s: the history file's sessions are shown, with their results: %r" % (name, history))
    check("<img src=x onerror=alert(1)>@pc7" in history, "%s: the hostile name is text in the history" % name)
    check(driver.find_elements(By.CSS_SELECTOR, "img[src='x']") == [], "%s: no image made from a user name" % name)
    check(leftovers(driver) == [], "%s: no markers left: %r" % (name, leftovers(driver)))
    check(images_broken(driver) == [], "%s: no broken images: %r" % (name, images_broken(driver)))
    check(policy_refusals(driver) == [], "%s: the page fits its own policy" % name)
    if language.startswith("de"):
        untranslated = {english[k] for k in german if german[k] != english.get(k) and k in english}
        stale = [t for t in cell_texts(driver) if t in untranslated]
        check(stale == [], "%s: every text translated, found English %r" % (name, stale))
        check(driver.find_element(By.TAG_NAME, "html").get_attribute("lang") == "de", "%s: lang is de" % name)

PAGES = ("/status.html", "/about.html", "/support.html", "/index.html", "/config.html", "/nothing-here.html",
         "/Vellumforge/index.html", "/config/error/help.html", "/config/error/sox.html") + tuple(
    "/config/%s.html" % p for p in ("index", "features", "server", "directories", "cache", "writers", "tools",
                                    "options", "password", "support"))


def every_page_fits(driver, fixture, out):
    """Every page at 1280 px and on a 390-px phone: within the screen, nothing
    scrolling sideways, the content clear of the header, the columns that matter on
    show."""
    from selenium.webdriver.common.by import By
    for page in PAGES:
        driver.get(fixture.url(page))
        check(layout_problems(driver) == [], "%s at 1280 px: %r" % (page, layout_problems(driver)))
        with Phone(driver):
            driver.get(fixture.url(page))
            check(layout_problems(driver) == [], "%s at 390 px: %r" % (page, layout_problems(driver)))
            if page == "/status.html":
                rows = driver.find_elements(By.CSS_SELECTOR, "#writers tr")[1:]
                states = []
                for i in range(len(rows)):
                    cells = visible(driver, "#writers tr:nth-child(%d) td" % (i + 2))
                    check(len(cells) == 4 and cells[2] != "", "writer %d shows its name, media, state and progress: %r"
                          % (i + 1, cells))
                    states.append(" ".join(cells[2:]))
                check(any("42%" in t for t in states), "the progress of the writing writer is shown: %r" % states)
                shown = visible(driver, "#sessions tr:nth-child(2) td")
                check(len(shown) >= 4 and "MB" in " ".join(shown) and "OK" in shown,
                      "the newest session shows its size and result: %r" % shown)
            if page == "/config/writers.html":
                check(len(visible(driver, "#speeds select")) == 24, "every speed menu is on the screen")
    for page, name in (("/status.html", "status"), ("/config/writers.html", "editor-writers"),
                       ("/config.html", "summary"), ("/nothing-here.html", "not-found"), ("/about.html", "about")):
        driver.get(fixture.url(page))
        screenshots(driver, out, name)


def raw(fixture, path, method="GET"):
    """Status, headers and body of one request, as the server sent them."""
    import http.client
    connection = http.client.HTTPConnection("127.0.0.1", fixture.port, timeout=20)
    try:
        connection.request(method, path)
        answer = connection.getresponse()
        return answer.status, dict(answer.getheaders()), answer.read()
    finally:
        connection.close()


def page_kinds(driver, fixture):
    """The summary and the 404 page are pages of the site; a refresh is asked for
    only with a number."""
    from selenium.webdriver.common.by import By
    status, _, body = raw(fixture, "/config.html")
    text = body.decode("utf-8", "replace")
    check(status == 200 and text.lstrip().lower().startswith("<!doctype html>") and text.lower().count("<html") == 1,
          "config.html: one html element after a doctype: %r" % text[:200])
    status, headers, body = raw(fixture, "/nothing-here.html")
    check(status == 404 and b"<nav" in body and b'name="viewport"' in body, "the 404 page is one of the site's: %r" % body[:300])
    head_status, head_headers, head_body = raw(fixture, "/nothing-here.html", "HEAD")
    check(head_status == 404 and head_body == b"" and head_headers.get("Content-Length") == headers.get("Content-Length"),
          "a HEAD for a missing page: 404, its length, no body: %r %r" % (head_headers, head_body[:80]))
    driver.get(fixture.url("/nothing-here.html"))
    check(driver.title.endswith("Page not found") and driver.find_elements(By.CSS_SELECTOR, "header.top nav a") != [],
          "the 404 page has the header and its navigation: %r" % driver.title)
    for interval in ("0", "", "off"):
        driver.get(fixture.url("/status.html?interval=" + interval))
        check(driver.find_elements(By.CSS_SELECTOR, "meta[http-equiv='Refresh']") == [],
              "interval=%r: no refresh line" % interval)


PASSWORD = "admin-secret-1"


def lines_of(path):
    return Path(path).read_text().splitlines()


def submit(driver, password):
    from selenium.webdriver.common.by import By
    box = driver.find_element(By.ID, "password")
    box.clear()
    box.send_keys(password)
    driver.find_element(By.CSS_SELECTOR, ".writebox button[type=submit]").click()
    # The answer comes after the save and the reload: wait for the new page.
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.support.ui import WebDriverWait

    def gone(_):
        # Chromium answers for a node of the page being left either "stale element"
        # or "Node with given id does not belong to the document".
        try:
            box.is_enabled()
            return False
        except WebDriverException:
            return True
    WebDriverWait(driver, 30).until(gone)
    WebDriverWait(driver, 30).until(lambda d: d.execute_script("return document.readyState") == "complete")


def set_text(driver, name, value):
    from selenium.webdriver.common.by import By
    field = driver.find_element(By.NAME, name)
    field.clear()
    field.send_keys(value)


def status_json(fixture):
    import json
    import urllib.request
    with urllib.request.urlopen(fixture.url("/status.json"), timeout=20) as answer:
        return json.load(answer)


def json_max(fixture):
    return status_json(fixture)["connections"]["max"]


def editor_pages(driver, fixture, out):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
    import urllib.request
    with urllib.request.urlopen(fixture.url("/config/server.html"), timeout=20) as answer:
        check(answer.headers.get("X-Frame-Options") == "DENY", "editor pages may not be framed")
        check(answer.headers.get("Cache-Control") == "no-store", "editor pages are not stored")
    for page in ("index", "features", "server", "directories", "cache", "writers", "tools", "options",
                 "password", "support"):
        driver.get(fixture.url("/config/%s.html" % page))
        # logoURL's value holds "@SERVER@:@PORT@" itself; the page fills them in later.
        found = [m for m in leftovers(driver) if page != "options" or m not in ("@SERVER@", "@PORT@")]
        check(found == [], "config/%s: no markers left: %r" % (page, found))
        refused = policy_refusals(driver)
        check(refused == [], "config/%s fits its own policy: %r" % (page, refused))
        check(driver.find_elements(By.CSS_SELECTOR, "nav.editor-menu a") != [], "config/%s has the menu" % page)
    driver.get(fixture.url("/config.html"))
    check("# Configuration of TRVserver" in driver.find_element(By.TAG_NAME, "body").text, "the summary page")

    # A wrong password: the file stays byte for byte, the message is shown, the
    # posted value is kept on the page but the password field is empty.
    before = fixture.config.read_bytes()
    driver.get(fixture.url("/config/server.html"))
    set_text(driver, "maxOpenConnections", "7")
    submit(driver, "not-the-password")
    driver.save_screenshot(str(out / "editor-wrong-password.png"))
    check("Invalid password" in driver.find_element(By.CSS_SELECTOR, ".writebox").text, "wrong password: the message")
    check(driver.find_element(By.NAME, "maxOpenConnections").get_attribute("value") == "7", "the posted value is shown")
    check(driver.find_element(By.ID, "password").get_attribute("value") == "", "no page shows the password")
    check(fixture.config.read_bytes() == before, "wrong password: the file is unchanged")
    check(json_max(fixture) == 10, "wrong password: nothing reloaded")
    time.sleep(1.1)  # for a second after a wrong password the address is refused unseen

    # The right password changes exactly that line, and the reload applies it.
    old = lines_of(fixture.config)
    driver.get(fixture.url("/config/server.html"))
    set_text(driver, "maxOpenConnections", "7")
    submit(driver, PASSWORD)
    new = lines_of(fixture.config)
    changed = [(a, b) for a, b in zip(old, new) if a != b]
    check(len(new) == len(old) + 1 and new[:len(old)] == old and new[-1] == "maxOpenConnections=7"
          or len(new) == len(old) and len(changed) == 1 and changed[0][1] == "maxOpenConnections=7",
          "right password: exactly the edited line: %r" % changed)
    check(json_max(fixture) == 7, "the new value is active after the reload")
    said = driver.find_element(By.CSS_SELECTOR, ".editor-message").text
    check(said == "Saved. The server uses it now.", "the page says the change was saved and applies: %r" % said)
    screenshots(driver, out, "editor-saved")

    # A bad value: its field says why, every typed value stays, nothing is saved.
    before = fixture.config.read_bytes()
    for typed, reason in (("1,000", "Digits only, without blanks or separators."), ("", "A number is needed here.")):
        driver.get(fixture.url("/config/server.html"))
        box = driver.find_element(By.CSS_SELECTOR, "input[type=checkbox][name=managedAccounts]")
        wanted = not box.is_selected()
        box.click()
        set_text(driver, "maxOpenConnections", typed)
        submit(driver, PASSWORD)
        field = driver.find_element(By.NAME, "maxOpenConnections")
        check(field.get_attribute("aria-invalid") == "true" and field.get_attribute("value") == typed,
              "%r: the field is marked and keeps what was typed" % typed)
        shown = driver.find_elements(By.ID, "maxOpenConnections-error")
        check([e.text for e in shown] == [reason], "%r: the reason at the field: %r" % (typed, [e.text for e in shown]))
        check(driver.switch_to.active_element == field, "%r: the marked field has the focus" % typed)
        box = driver.find_element(By.CSS_SELECTOR, "input[type=checkbox][name=managedAccounts]")
        check(box.is_selected() == wanted, "%r: the check box keeps its new state" % typed)
        said = driver.find_element(By.CSS_SELECTOR, ".editor-message").text
        check("Nothing was saved." in said and "maxOpenConnections" in said, "%r: nothing saved, says the page: %r" % (typed, said))
        check(fixture.config.read_bytes() == before, "%r: the file is unchanged" % typed)
        check(json_max(fixture) == 7, "%r: the limit in effect is unchanged" % typed)
        if typed:
            screenshots(driver, out, "editor-bad-value")
    driver.get(fixture.url("/config/options.html"))
    driver.execute_script("document.getElementsByName('mkisofsArgs')[0].value = '-V\\tname';")
    submit(driver, PASSWORD)
    shown = [e.text for e in driver.find_elements(By.ID, "mkisofsArgs-error")]
    check(shown == ["No control characters such as tabs or line breaks."], "a control character is refused: %r" % shown)
    check(fixture.config.read_bytes() == before, "a control character saves nothing")
    driver.get(fixture.url("/status.html"))
    usage = driver.find_element(By.ID, "connects").text
    check("7" in usage, "the status page shows the new limit: %r" % usage)

    # A check box off and on again.
    for wanted in ("off", "on"):
        driver.get(fixture.url("/config/options.html"))
        box = driver.find_element(By.CSS_SELECTOR, "input[type=checkbox][name=showUsers]")
        if box.is_selected() != (wanted == "on"):
            box.click()
        submit(driver, PASSWORD)
        lines = [l for l in lines_of(fixture.config) if l.lower().startswith("showusers")]
        check(lines == ["showUsers=" + wanted] or wanted == "on" and lines == [],
              "showUsers %s in the file: %r" % (wanted, lines))
        driver.get(fixture.url("/config/options.html"))
        box = driver.find_element(By.CSS_SELECTOR, "input[type=checkbox][name=showUsers]")
        check(box.is_selected() == (wanted == "on"), "the check box shows %s" % wanted)

    # The drive speed menus: one row per simulated writer, each medium its speeds.
    driver.get(fixture.url("/config/writers.html"))
    driver.save_screenshot(str(out / "editor-writers.png"))
    rows = driver.find_elements(By.CSS_SELECTOR, "#speeds tr")[1:]
    check(len(rows) == 3, "a speed row per writer: %d" % len(rows))
    menus = driver.find_elements(By.CSS_SELECTOR, "#speeds select")
    names = [m.get_attribute("name") for m in menus]
    check(len(menus) == 24 and all(n.startswith("device.") for n in names), "eight menus per writer: %r" % names)
    cd_r = [m for m in menus if m.get_attribute("name").endswith(".CD-R")]
    dvd_r = [m for m in menus if m.get_attribute("name").endswith(".DVD+R")]
    # Each menu shows the drive's own speed, the 16x of a DVD writer too: a writers
    # form saved untouched leaves every drive its media.
    before = {w["description"]: w["media"] for w in status_json(fixture)["writers"]}
    for row in rows:
        description = row.find_elements(By.TAG_NAME, "td")[1].text
        for medium in ("CD-R", "DVD-R"):
            menu = [m for m in row.find_elements(By.TAG_NAME, "select") if m.get_attribute("name").endswith("." + medium)]
            chosen = Select(menu[0]).first_selected_option.get_attribute("value") if menu else None
            writes = medium in before.get(description, "").split(", ")
            check(not writes or chosen not in (None, "0"), "%s %s shows its speed: %r" % (description, medium, chosen))
    submit(driver, PASSWORD)
    after = {w["description"]: w["media"] for w in status_json(fixture)["writers"]}
    check(after == before, "saving the writers form untouched keeps every drive's media: %r -> %r" % (before, after))
    driver.get(fixture.url("/config/writers.html"))
    menus = driver.find_elements(By.CSS_SELECTOR, "#speeds select")
    cd_r = [m for m in menus if m.get_attribute("name").endswith(".CD-R")]
    dvd_r = [m for m in menus if m.get_attribute("name").endswith(".DVD+R")]
    if cd_r and dvd_r:
        offered = [o.get_attribute("value") for o in Select(cd_r[0]).options]
        check(offered[:5] == ["0", "1", "2", "4", "6"] and offered[-1] == "64", "CD-R speeds: %r" % offered)
        offered = [o.get_attribute("value") for o in Select(dvd_r[1]).options]
        check(offered == ["0", "1", "2", "4", "6", "8"], "DVD+R speeds: %r" % offered)
        name = cd_r[0].get_attribute("name")
        Select(cd_r[0]).select_by_value("16")
        submit(driver, PASSWORD)
        tail = [l for l in lines_of(fixture.config) if not l.startswith("device.")]
        devices = lines_of(fixture.config)[len(tail):]
        check(name + "=16" in devices and all(l.startswith("device.") for l in devices),
              "the speed line is among the drive lines at the end of the file: %r" % devices)
        driver.get(fixture.url("/config/writers.html"))
        chosen = Select(driver.find_element(By.NAME, name)).first_selected_option.get_attribute("value")
        check(chosen == "16", "the menu shows the saved speed: %r" % chosen)

        # "-" (the drive does not write CD-R) outlives the save of another form.
        description = driver.find_elements(By.CSS_SELECTOR, "#speeds tr")[1].find_elements(By.TAG_NAME, "td")[1].text
        Select(driver.find_element(By.NAME, name)).select_by_value("0")
        submit(driver, PASSWORD)
        for page in ("server", "options"):
            driver.get(fixture.url("/config/%s.html" % page))
            submit(driver, PASSWORD)
            check(name + "=0" in lines_of(fixture.config),
                  "the \"-\" line stays in the file after saving %s: %r" % (page, lines_of(fixture.config)))
        driver.get(fixture.url("/config/writers.html"))
        chosen = Select(driver.find_element(By.NAME, name)).first_selected_option.get_attribute("value")
        check(chosen == "0", "the menu still shows -: %r" % chosen)
        media = [w["media"] for w in status_json(fixture)["writers"] if w["description"] == description]
        check(len(media) == 1 and "CD-R" not in media[0].split(", "), "%s no longer offers CD-R: %r" % (description, media))

    # The password change.
    password_file = fixture.config.parent / "password"

    def change(new, again, old):
        driver.get(fixture.url("/config/password.html"))
        set_text(driver, "newPassword", new)
        set_text(driver, "newPassword2", again)
        submit(driver, old)
        return driver.find_element(By.CSS_SELECTOR, ".writebox").text

    check("Do not match" in change("new-secret-22", "new-secret-23", PASSWORD), "a mismatch is refused")
    check(password_file.read_text().strip() == PASSWORD, "a mismatch leaves the password")
    check("8 printable" in change("", "", PASSWORD), "an empty password is refused")
    check(password_file.read_text().strip() == PASSWORD, "an empty new password leaves the password")
    change("new-secret-22", "new-secret-22", PASSWORD)
    check(password_file.read_text() == "new-secret-22", "a match is accepted")
    driver.save_screenshot(str(out / "editor-password.png"))
    check("Invalid password" in change("new-secret-33", "new-secret-33", PASSWORD), "the old password is refused")
    check(driver.find_elements(By.CSS_SELECTOR, "input[type=password][value]:not([value=''])") == [],
          "no password field carries a value")
    time.sleep(1.1)  # the wait after that wrong password

    # The support form shows the log with the password.
    driver.get(fixture.url("/config/support.html"))
    submit(driver, "new-secret-22")
    check("Config::reload() started" in driver.find_element(By.ID, "log").text, "the support page shows the log")

    # A foreign site's page makes the browser post: refused, the file stays.
    before = fixture.config.read_bytes()
    form = ('<form method="post" action="%s"><input name="maxOpenConnections" value="3">'
            '<input name="password" value="new-secret-22"><button id="go">go</button></form>'
            % fixture.url("/config/server.html"))
    with ForeignSite(form) as site:
        driver.get(site.url)
        driver.find_element(By.ID, "go").click()
        deadline = time.time() + 30
        while time.time() < deadline and "501" not in driver.execute_script(
                "return document.body ? document.body.innerText : ''"):
            time.sleep(0.2)
    check("501" in driver.find_element(By.TAG_NAME, "body").text, "a foreign POST gets 501")
    check(fixture.config.read_bytes() == before, "a foreign POST leaves the file")

    # A bad line in the file: the red banner after the reload, its link to help.
    with open(fixture.config, "a") as f:
        f.write("noSuchKey = 1\n")
    driver.get(fixture.url("/config/cache.html"))
    submit(driver, "new-secret-22")
    driver.save_screenshot(str(out / "editor-bad-line.png"))
    banner = driver.find_element(By.CSS_SELECTOR, "table.banner")
    check(banner.get_attribute("bgcolor").upper() == "#FF8080" and "unknown symbol" in banner.text,
          "a bad line gives the red banner: %r" % banner.text)
    banner.find_element(By.LINK_TEXT, "Solve...").click()
    check(driver.current_url.endswith("/config/error/help.html"), "the banner leads to help: %s" % driver.current_url)
    check("noSuchKey" in driver.find_element(By.TAG_NAME, "body").text, "the help page names the line")


def german_editor(driver, fixture, out):
    """The editor's own words in German: a refused value, a wrong password, a save."""
    from selenium.webdriver.common.by import By
    password = "new-secret-22"
    driver.get(fixture.url("/config/server.html"))
    set_text(driver, "maxOpenConnections", "12 ")
    submit(driver, password)
    shown = [e.text for e in driver.find_elements(By.ID, "maxOpenConnections-error")]
    check(shown == ["Nur Ziffern, ohne Leerzeichen oder Trennzeichen."], "the reason in German: %r" % shown)
    said = driver.find_element(By.CSS_SELECTOR, ".editor-message").text
    check(said.startswith("Es wurde nichts gespeichert."), "nothing saved, in German: %r" % said)
    screenshots(driver, out, "editor-bad-value-de")
    driver.get(fixture.url("/config/server.html"))
    submit(driver, "not-the-password")
    said = driver.find_element(By.CSS_SELECTOR, ".editor-message").text
    check(said == "Falsches Passwort", "a wrong password, in German: %r" % said)
    time.sleep(1.1)  # for a second after a wrong password the address is refused unseen
    # The file still has the bad line the English part left: saved, but not usable.
    driver.get(fixture.url("/config/cache.html"))
    submit(driver, password)
    said = driver.find_element(By.CSS_SELECTOR, ".editor-message").text
    check(said.startswith("Gespeichert, aber"), "saved, in German: %r" % said)
    banner = driver.find_element(By.CSS_SELECTOR, "table.banner").text
    check("Fehler in der Server-Konfiguration" in banner, "the banner in German: %r" % banner)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fixture", required=True)
    parser.add_argument("--http", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    if CHROMIUM is None or not os.path.exists(DRIVER):
        print("SKIPPED: Chromium or its driver is not installed (scripts/setup installs chromium and chromium-driver)")
        return 77
    out = Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.common.by import By

    english = catalogue(Path(args.http) / "messages")
    german = catalogue(Path(args.http) / "messages_de")
    used = keys_in_use()
    check(used - set(english) == set(), "keys missing in messages: %r" % sorted(used - set(english)))
    check(used - set(german) == set(), "keys missing in messages_de: %r" % sorted(used - set(german)))
    for colour in ("colorTableCellBackground", "colorTableHeaderBackground", "colorTableGrid"):
        check(colour in english and colour in german, "colour key " + colour)

    fixture = Fixture(args.fixture, args.http)
    profiles = []
    try:
        with browsing("en-US,en", profiles) as driver:
            status_page(driver, fixture, out, "en", english, german)

            # The refresh interval: the page reloads itself and counts up.
            driver.get(fixture.url("/status.html?interval=1"))
            meta = driver.find_element(By.CSS_SELECTOR, "meta[http-equiv='Refresh']").get_attribute("content")
            check(meta == "1; url=http://127.0.0.1:%d/status.html?interval=1" % fixture.port, "refresh line: %r" % meta)
            def number():
                # The page may be between two loads: no body yet, or the old one gone.
                try:
                    found = re.search(r"Status page (\d+)", driver.find_element(By.TAG_NAME, "body").text)
                except WebDriverException:
                    return None
                return int(found.group(1)) if found else None
            deadline = time.time() + 8
            first = number()
            while time.time() < deadline and first is None:
                time.sleep(0.1)
                first = number()
            check(first is not None, "the status page shows its number")
            later = first
            while time.time() < deadline and (later is None or later == first):
                time.sleep(0.3)
                later = number()
            check(later is not None and later > first, "the status page reloaded itself")

            driver.get(fixture.url("/about.html"))
            driver.save_screenshot(str(out / "about-en.png"))
            about = driver.find_element(By.TAG_NAME, "body").text
            for tool in ("Cdrecord-dummy", "mkisofs", "dvd+rw-tools"):
                check(tool in about, "About lists %s" % tool)
            # Today's version lines of Debian's decoders and of cdrdao.
            for tool, version in (("sox", r"14\.4"), ("mpg123", r"1\.\d+"), ("cdrdao", r"1\.2")):
                check(re.search(r"\b%s %s" % (re.escape(tool), version), about) is not None,
                      "About lists %s with its version: %r" % (tool, about))
            check(leftovers(driver) == [], "about: no markers left")

            # The status page in a frame: of the server's own page it is shown, of
            # another site's page not.
            driver.get(fixture.url("/about.html"))
            driver.execute_script("""const f = document.createElement('iframe'); f.src = arguments[0];
                                     document.body.appendChild(f);""", fixture.url("/status.html"))
            deadline = time.time() + 10
            shown = ""
            while time.time() < deadline and "Writers" not in shown:
                time.sleep(0.2)
                shown = driver.execute_script(
                    "const d = document.querySelector('iframe').contentDocument;"
                    " return d && d.body ? d.body.innerText : '';")
            check("Writers" in shown, "the server's own page may frame the status page")
            policy_refusals(driver)
            with ForeignSite('<iframe src="%s"></iframe>' % fixture.url("/status.html")) as site:
                driver.get(site.url)
                deadline = time.time() + 10
                refused = []
                while time.time() < deadline and not refused:
                    time.sleep(0.2)
                    refused = [m for m in policy_refusals(driver) if "frame-ancestors 'self'" in m]
                check(refused != [], "another site's page may not frame the status page")

            driver.get("http://127.0.0.1:%d/some/where" % fixture.status_port)
            check(driver.current_url == "http://127.0.0.1:%d/" % fixture.port,
                  "the status port sends the browser to the main port: %s" % driver.current_url)
            check("TRVserver" in driver.title, "the main port's index page is shown")

            every_page_fits(driver, fixture, out)
            page_kinds(driver, fixture)

        # Safari and most systems name the country alone.
        with browsing("de-DE", profiles) as driver:
            status_page(driver, fixture, out, "de-DE", english, german)
            driver.get(fixture.url("/status.html"))
            screenshots(driver, out, "status-de")
            driver.get(fixture.url("/about.html"))
            driver.save_screenshot(str(out / "about-de.png"))
            check("Übersetzung" in driver.find_element(By.TAG_NAME, "body").text, "About in German")
            driver.get(fixture.url("/nothing-here.html"))
            check(driver.title.endswith("Seite nicht gefunden"), "the 404 page in German: %r" % driver.title)
            driver.get(fixture.url("/config.html"))
            summary = driver.find_element(By.TAG_NAME, "main").text
            check("# Konfiguration von TRVserver" in summary and "# 1. Funktionen" in summary,
                  "the summary in German: %r" % summary[:200])
            screenshots(driver, out, "summary-de")
        for language in ("de-CH", "de-AT,en;q=0.5"):
            with browsing(language, profiles) as driver:
                driver.get(fixture.url("/status.html"))
                check(driver.find_element(By.TAG_NAME, "html").get_attribute("lang") == "de"
                      and "Brenner" in driver.find_element(By.ID, "writers").text, "%s reads German" % language)
    finally:
        fixture.stop()

    editing = Fixture(args.fixture, args.http)
    try:
        with browsing("en-US,en", profiles) as driver:
            editor_pages(driver, editing, out)
        with browsing("de-DE", profiles) as driver:
            german_editor(driver, editing, out)
    finally:
        editing.stop()

    broken = Fixture(args.fixture, args.http, "error")
    try:
        for language, title, solve, heading in (("en-US,en", "sox", "Solve...", "Server Configuration Error"),
                                                ("de-DE", "sox", "Lösen...", "Fehler in der Server-Konfiguration")):
            with browsing(language, profiles) as driver:
                driver.get(broken.url("/status.html"))
                banner = driver.find_element(By.CSS_SELECTOR, "table.banner").text
                check(heading in banner and "Cannot run sox (/bin/true)" in banner, "error banner: %r" % banner)
                if language.startswith("de"):
                    screenshots(driver, out, "status-error-de")
                driver.find_element(By.LINK_TEXT, solve).click()
                check(driver.current_url.endswith("/config/error/sox.html"), "help page reached: %s" % driver.current_url)
                driver.save_screenshot(str(out / ("help-sox-%s.png" % language[:2])))
                body = driver.find_element(By.TAG_NAME, "body").text
                check("apt-get install sox" in body, "the help page tells how to fix it")
                check(driver.find_element(By.TAG_NAME, "h1").text.startswith(title), "help page title")
                if language.startswith("de"):
                    check("Fix on Debian" not in body and "Beheben unter Debian" in body, "help page in German")
                check(driver.find_elements(By.LINK_TEXT, solve) == [], "no link to itself on the help page")
                check(leftovers(driver) == [], "help: no markers left: %r" % leftovers(driver))
    finally:
        broken.stop()
        for p in profiles:
            shutil.rmtree(p, ignore_errors=True)

    print("screenshots in", out)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all browser checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The web pages in a real browser: headless Chromium driven through Selenium against
a server whose writers and history are in known states (web_fixture).

Checks the status page in English and German (writer states, history, no leftover
markers or untranslated texts, no broken images, a hostile user name shown as text),
the refresh interval, the About page, the status port's redirect, and the help page
reached from a configuration error banner. Screenshots go to --out.

Exit status 77 (skipped) when Chromium is not installed."""
import argparse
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
        if len(line) != 3 or line[0] != "READY":
            self.stop()
            raise RuntimeError("web_fixture did not start: %r" % line)
        self.port, self.status_port = int(line[1]), int(line[2])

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
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    return webdriver.Chrome(service=Service(DRIVER), options=options)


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
        keys.update(re.findall(r"<i18n>(.*?)</i18n>", f.read_text(encoding="utf-8", errors="replace")))
    return keys


def images_broken(driver):
    return driver.execute_script(
        "return Array.from(document.images).filter(i => !i.complete || i.naturalWidth === 0).map(i => i.src);")


def leftovers(driver):
    source = driver.page_source
    found = re.findall(r"@[A-Za-z]+@|</?i18n>|<!-- (?:writers|connects|sessions|statistics|store|CDROMs|logo) -->|<(?:yyyy|mm|dd|time)/>",
                       source)
    return found


def cell_texts(driver):
    from selenium.webdriver.common.by import By
    return [e.text.strip() for e in driver.find_elements(By.CSS_SELECTOR, "td, th, h1, h2, nav a, .pills a")]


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
    check("alice" in history and "bob" in history and "Medium not writable" in history,
          "%s: the history file's sessions are shown" % name)
    check("<img src=x onerror=alert(1)>@pc7" in history, "%s: the hostile name is text in the history" % name)
    check(driver.find_elements(By.CSS_SELECTOR, "img[src='x']") == [], "%s: no image made from a user name" % name)
    check(leftovers(driver) == [], "%s: no markers left: %r" % (name, leftovers(driver)))
    check(images_broken(driver) == [], "%s: no broken images: %r" % (name, images_broken(driver)))
    if language.startswith("de"):
        untranslated = {english[k] for k in german if german[k] != english.get(k) and k in english}
        stale = [t for t in cell_texts(driver) if t in untranslated]
        check(stale == [], "%s: every text translated, found English %r" % (name, stale))
        check(driver.find_element(By.TAG_NAME, "html").get_attribute("lang") == "de", "%s: lang is de" % name)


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
        profiles.append(tempfile.mkdtemp(prefix="trv-chromium-"))
        driver = browser("en-US,en", profiles[-1])
        try:
            status_page(driver, fixture, out, "en", english, german)

            # The refresh interval: the page reloads itself and counts up.
            driver.get(fixture.url("/status.html?interval=1"))
            meta = driver.find_element(By.CSS_SELECTOR, "meta[http-equiv='Refresh']").get_attribute("content")
            check(meta == "1; url=http://127.0.0.1:%d/status.html?interval=1" % fixture.port, "refresh line: %r" % meta)
            number = lambda: int(re.search(r"Status page (\d+)", driver.find_element(By.TAG_NAME, "body").text).group(1))
            first = number()
            deadline = time.time() + 8
            while time.time() < deadline and number() == first:
                time.sleep(0.3)
            check(number() > first, "the status page reloaded itself")

            driver.get(fixture.url("/about.html"))
            driver.save_screenshot(str(out / "about-en.png"))
            about = driver.find_element(By.TAG_NAME, "body").text
            for tool in ("Cdrecord-dummy", "mkisofs", "dvd+rw-tools"):
                check(tool in about, "About lists %s" % tool)
            check(leftovers(driver) == [], "about: no markers left")

            driver.get("http://127.0.0.1:%d/some/where" % fixture.status_port)
            check(driver.current_url == "http://127.0.0.1:%d/" % fixture.port,
                  "the status port sends the browser to the main port: %s" % driver.current_url)
            check("TRVserver" in driver.title, "the main port's index page is shown")
        finally:
            driver.quit()

        profiles.append(tempfile.mkdtemp(prefix="trv-chromium-"))
        driver = browser("de-DE,de,en;q=0.5", profiles[-1])
        try:
            status_page(driver, fixture, out, "de", english, german)
            driver.get(fixture.url("/about.html"))
            driver.save_screenshot(str(out / "about-de.png"))
            check("Übersetzung" in driver.find_element(By.TAG_NAME, "body").text, "About in German")
        finally:
            driver.quit()
    finally:
        fixture.stop()

    broken = Fixture(args.fixture, args.http, "error")
    try:
        for language, title, solve in (("en-US,en", "sox", "Solve..."), ("de-DE,de", "sox", "Lösen...")):
            profiles.append(tempfile.mkdtemp(prefix="trv-chromium-"))
            driver = browser(language, profiles[-1])
            try:
                driver.get(broken.url("/status.html"))
                banner = driver.find_element(By.CSS_SELECTOR, "table.banner").text
                check("Server Configuration Error" in banner and "Cannot run sox (/bin/true)" in banner,
                      "error banner: %r" % banner)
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
                driver.quit()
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

#!/usr/bin/python3
"""Builds the default report page and checks it is well-formed HTML.

check_report_page.py [--wine-run RUNNER BUILD_DIR] WRITER PROGRAM_DIR OUT_DIR

WRITER writes OUT_DIR/info.htm from the templates in PROGRAM_DIR (under Wine when
--wine-run is given). The page must decode as code page 949, declare euc-kr,
hold no unexpanded token and close every element it opens, in order.
"""
import os
import subprocess
import sys
from html.parser import HTMLParser

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
        "source", "track", "wbr"}


class NestingChecker(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.errors = []
        self.elements = 0

    def handle_starttag(self, tag, attrs):
        self.elements += 1
        if tag not in VOID:
            self.stack.append((tag, self.getpos()))

    def handle_startendtag(self, tag, attrs):
        self.elements += 1

    def handle_endtag(self, tag):
        if tag in VOID:
            return
        if not self.stack:
            self.errors.append(f"</{tag}> at {self.getpos()} closes nothing")
            return
        open_tag, pos = self.stack.pop()
        if open_tag != tag:
            self.errors.append(f"</{tag}> at {self.getpos()} closes <{open_tag}> of {pos}")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main(argv):
    runner = []
    if argv[:1] == ["--wine-run"]:
        runner = [argv[1], argv[2]]
        argv = argv[3:]
    writer, program_dir, out_dir = argv
    os.makedirs(out_dir, exist_ok=True)
    page_path = os.path.join(out_dir, "info.htm")
    if os.path.exists(page_path):
        os.remove(page_path)
    paths = [windows_path(program_dir), windows_path(out_dir)] if runner else [program_dir, out_dir]
    run = subprocess.run(runner + [writer] + paths, capture_output=True, text=True,
                         errors="replace", timeout=200)
    sys.stdout.write(run.stdout)
    if run.returncode != 0:
        print(run.stderr)
        print(f"writer failed with {run.returncode}")
        return 1

    raw = open(page_path, "rb").read()
    failures = []
    try:
        text = raw.decode("cp949")
    except UnicodeDecodeError as e:
        print(f"page is not code page 949: {e}")
        return 1
    if "{{" in text:
        at = text.index("{{")
        failures.append(f"unexpanded token: {text[at:at + 60]!r}")
    if 'charset=euc-kr' not in text.lower():
        failures.append("no euc-kr character set declared")
    checker = NestingChecker()
    checker.feed(text)
    checker.close()
    failures += checker.errors
    failures += [f"<{tag}> of {pos} never closed" for tag, pos in checker.stack]
    for failure in failures:
        print(failure)
    print(f"{len(raw)} bytes, {checker.elements} elements, {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

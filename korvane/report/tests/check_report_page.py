#!/usr/bin/python3
"""Builds the default report page and checks that it is well-formed HTML and that
every row of it shows a true value in its unit.

check_report_page.py [--wine-run RUNNER BUILD_DIR] WRITER PROGRAM_DIR OUT_DIR

WRITER writes OUT_DIR/info.htm from the templates in PROGRAM_DIR: from a fixture
table natively, or from a real build of this machine's report under Wine when
--wine-run is given. The page must decode as code page 949, declare euc-kr, hold
no unexpanded token and close every element it opens, in order. Then every row
that the default templates define is read as its cells' visible texts and matched
with the shape its values must have; a row that is missing, empty, shows a bare
unit or is not known to this check fails it. Figures that belong together must
agree: a drive's used and free parts add up to its total, a gauge's percentage
matches the sizes beside it, the processes show real memory figures.

A value that cannot be had is shown as "-". Where a real build under Wine cannot
have one (Wine exposes no ACPI thermal zone), the cell lists that as its reason
and accepts "-" for that build only; the fixture page must fill every cell.
"""
import os
import re
import subprocess
import sys
from html.parser import HTMLParser

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
        "source", "track", "wbr"}

# Shapes of the values as the token functions write them.
NUM = r"-?\d{1,3}(?:,\d{3})*"                    # <NUMBER>
GB = rf"{NUM}\.\d GB"                            # <GB>, <GB.KB>
MB = rf"{NUM}\.\d MB"                            # <MB>
PCT = r"-?\d+%"                                  # a gauge: its percentage
TEXT = r"\S(?:.*\S)?"                            # <TEXT>: no blanks at its ends
IPS = r"[0-9A-Fa-f:.%]+(?:, [0-9A-Fa-f:.%]+)*"   # <LIST>: wraps after its commas
DATETIME = r"\d{4}-\d\d-\d\d \d\d:\d\d"          # <WMIDATE>
DURATION = r"(?:\d+초|(?:(?:\d{1,3}(?:,\d{3})*일 )?\d+시간 )?\d+분)"
CELSIUS = r"-?\d+\.\d °C"                        # <CELSIUS>
MISSING = "-"

REPORT_TIME = r"\d{4}/\d\d/\d\d \d\d:\d\d"
HEADER = rf"KORVANE · 시스템 상태 보고서 (\S+) · {REPORT_TIME} 기준 {TEXT} · {IPS}"
FOOTER = r"Korvane이 ?\d{1,2}월\d\d일 \d\d시\d\d분에 \S+에서 자동으로 만든 보고서입니다\."
TITLE = r"Korvane 시스템 보고서 - \S+ \(\d{4}/\d\d/\d\d \d\d:\d\d\)"
PROCESS_NOTE = r"프로세서: 논리 프로세서 하나를 100%로 한 사용률 · 메모리: 작업 집합 \(Working Set\)"

# Units that may only stand behind a number; what the page must never show.
BARE_UNIT = re.compile(r"(?<![\w.])(?<![\d.] )(?:GB|MB|KB|bytes?|MHz)(?!\w)|(?<![\d.] )°C|(?<!\d)%")
RAW_WMI_TIME = re.compile(r"\d{14}\.\d{6}")
# Values of the fixture that are private and must not reach a mail.
PRIVATE = ["private-registered-user", "private-organization", "00330-80000-00000-AA000"]

NO_THERMAL_ZONE = "no ACPI thermal zone is exposed (Wine exposes none; many computers need none)"


class Cell:
    """A cell's pattern; may_miss names why a real build may show "-" there."""

    def __init__(self, pattern, may_miss=None):
        self.pattern, self.may_miss = pattern, may_miss


def cells(*patterns):
    return [p if isinstance(p, Cell) else Cell(p) for p in patterns]


class Row:
    """One row the default templates define: its first cell (a label, or a pattern
    for the rows of an object block), the patterns of its further cells, and how
    often it appears. first_cell checks a first cell that holds values too."""

    def __init__(self, first, rest=(), count=1, label=True, first_cell=None):
        self.first, self.rest, self.count = first, cells(*rest), count
        self.label, self.first_cell = label, first_cell

    def selects(self, texts):
        if not texts:
            return False
        return texts[0] == self.first if self.label else re.fullmatch(self.first, texts[0]) is not None


def at_least(n):
    return ("at least", n)


# The rows of every section of the default page, in page order. Section titles
# are the page's own; None is the row of gauges above the first title.
SECTIONS = {
    None: [
        Row(r"프로세서 사용률 .*", ["", rf"실제 메모리 사용률 {PCT}", "", rf"커밋 메모리 사용률 {PCT}"],
            label=False, first_cell=rf"프로세서 사용률 {PCT}"),
    ],
    "시스템": [
        Row("컴퓨터 이름", [r"\S+"]),
        Row("IP 주소", [IPS]),
        Row("운영체제", [rf"{TEXT} · (?:32|64)-bit"]),
        Row("버전", [rf"{TEXT} · 빌드 \d+"]),
        Row("Windows 폴더", [r"[A-Za-z]:\\.*"]),
        Row("설치 날짜", [DATETIME]),
        Row("가동 시간", [DURATION]),
        Row("프로세서", [r"\S.* · \d+ MHz · 논리 프로세서 \d+개"]),
        Row("그래픽 어댑터", [TEXT]),
        Row("프로세스 / 스레드", [rf"{NUM} / {NUM}"]),
    ],
    "메모리": [
        Row("실제 메모리", [rf"전체 {GB} · 사용 가능 {GB}", PCT]),
        Row("커밋 메모리", [rf"사용 {GB} · 한도 {GB}", PCT]),
        Row("페이징 파일", [rf"합계 {GB}"]),
    ],
    "드라이브": [
        Row("드라이브", ["이름", "전체", "사용", "여유", "사용률"]),
        Row(r"[A-Z]:", [TEXT, GB, GB, GB, PCT], count=at_least(1), label=False),
    ],
    "프로세서": [
        Row(r".* · 코어 .*", count=at_least(1), label=False,
            first_cell=rf"{TEXT} {TEXT} · 코어 \d+개 · 논리 프로세서 \d+개"),
        Row(r"프로세서 \d+", [PCT], count=at_least(1), label=False),
        Row("ACPI 온도", [Cell(CELSIUS, may_miss=NO_THERMAL_ZONE)]),
    ],
    "네트워크": [
        Row("TCP", ["값", "IP / UDP", "값"]),
        Row("연결됨", [NUM, "IP 수신 데이터그램/초", NUM]),
        Row("능동 연결 (누적)", [NUM, "IP 송신 데이터그램/초", NUM]),
        Row("수동 연결 (누적)", [NUM, "IP 헤더 오류", NUM]),
        Row("연결 실패", [NUM, "UDP 수신 데이터그램/초", NUM]),
        Row("연결 재설정", [NUM, "UDP 송신 데이터그램/초", NUM]),
        Row("세그먼트/초", [NUM, "UDP 수신 오류", NUM]),
    ],
    "프로세스": [
        Row("이름", ["PID", "프로세서", "메모리", "스레드", "핸들"]),
        Row(r".+", [r"\d+", PCT, MB, NUM, NUM], count=at_least(1), label=False),
    ],
}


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


class RowReader(HTMLParser):
    """The page's rows as their cells' visible texts. The card is the second table;
    its own rows (two tables deep) are the header, the section titles, the notes
    and the footer; the rows of the sections are three tables deep. A gauge, deeper
    still, adds its percentage to the cell it stands in. Each cell keeps its raw
    text too, to see blanks that the browser would hide."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tables = 0
        self.rows = []        # open rows: [depth, cells, raw cells]
        self.found = []       # (depth, cells, raw cells) in page order
        self.title = []
        self.in_title = False
        self.text = []

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            self.tables += 1
        elif tag == "tr" and self.tables in (2, 3):
            self.rows.append([self.tables, [], []])
        elif tag == "td" and self.rows and self.rows[-1][0] == self.tables:
            self.rows[-1][1].append("")
            self.rows[-1][2].append("")
        elif tag == "title":
            self.in_title = True
        elif tag == "br":
            self._add(" ", raw=False)

    def handle_endtag(self, tag):
        if tag == "table":
            self.tables -= 1
        elif tag == "tr" and self.rows and self.rows[-1][0] == self.tables:
            depth, texts, raw = self.rows.pop()
            texts = [" ".join(c.split()) for c in texts]
            if depth == 3 or any(texts):
                self.found.append((depth, texts, raw))
        elif tag == "title":
            self.in_title = False
        elif tag == "div":
            self._add(" ", raw=False)

    def handle_data(self, data):
        if self.in_title:
            self.title.append(data)
        else:
            self.text.append(data)
        self._add(data, raw=True)

    def _add(self, data, raw):
        if self.rows and self.rows[-1][1]:
            self.rows[-1][1][-1] += data
            if raw:
                self.rows[-1][2][-1] += data


def number(text):
    return float(text.replace(",", "").split()[0])


class Checker:
    def __init__(self, machine):
        self.machine = machine
        self.failures = []
        self.missing = {}

    def fail(self, text):
        self.failures.append(text)

    def cell(self, cell, text, where):
        if re.fullmatch(cell.pattern, text):
            return
        if text == MISSING and cell.may_miss and self.machine:
            self.missing.setdefault(cell.may_miss, []).append(where)
            return
        self.fail(f"{where}: {text!r} is not {cell.pattern!r}")

    def row(self, rule, texts, raw, where):
        if rule.first_cell is not None:
            self.cell(Cell(rule.first_cell), texts[0], f"{where}, cell 1")
        if len(texts) != len(rule.rest) + 1:
            self.fail(f"{where}: {len(texts)} cells instead of {len(rule.rest) + 1}: {texts}")
            return
        for i, cell in enumerate(rule.rest, start=1):
            self.cell(cell, texts[i], f"{where}, cell {i + 1}")
        for i, text in enumerate(raw):
            # A value written into a one-line cell with blanks around it (a drive
            # name without label, as the shell gives it) is shown as it is.
            if "\n" not in text and "\xa0" not in text and text != text.strip():
                self.fail(f"{where}, cell {i + 1}: {text!r} has blanks at its ends")

    def section(self, title, rows):
        rules = SECTIONS[title]
        counts = {id(rule): 0 for rule in rules}
        selected = {id(rule): [] for rule in rules}
        for texts, raw in rows:
            rule = next((r for r in rules if r.selects(texts)), None)
            where = f"[{title or 'top'}] {texts[0] if texts else ''!r}"
            if rule is None:
                self.fail(f"{where}: a row this check does not know: {texts}")
                continue
            counts[id(rule)] += 1
            selected[id(rule)].append(texts)
            self.row(rule, texts, raw, where)
        for rule in rules:
            n = counts[id(rule)]
            if rule.count == 1 and n != 1:
                self.fail(f"[{title or 'top'}] row {rule.first!r} appears {n} times")
            elif isinstance(rule.count, tuple) and n < rule.count[1]:
                self.fail(f"[{title or 'top'}] {n} rows {rule.first!r}, expected {rule.count[1]} or more")
        return {rule.first: selected[id(rule)] for rule in rules}

    def agree(self, condition, text):
        if not condition:
            self.fail(text)

    def memory(self, rows):
        for label, first in (("실제 메모리", "전체"), ("커밋 메모리", "사용")):
            for texts in rows.get(label, []):
                if len(texts) != 3 or not re.fullmatch(PCT, texts[2]):
                    continue
                sizes = re.findall(rf"({NUM}\.\d) GB", texts[1])
                if len(sizes) != 2:
                    continue
                a, b = number(sizes[0]), number(sizes[1])
                percent = int(texts[2][:-1])
                if label == "실제 메모리":
                    total, used = a, a - b
                else:
                    used, total = a, b
                self.agree(used <= total + 0.05, f"[메모리] {label}: {texts[1]} uses more than there is")
                if total >= 1:
                    # Each size is rounded to 0.1 GB; the gauge's percentage is cut.
                    shown = used * 100 / total
                    self.agree(abs(shown - percent) <= 1.5 + 10 / total,
                               f"[메모리] {label}: {texts[1]} is {shown:.1f}% used, the gauge says {percent}%")

    def drives(self, rows):
        for texts in rows.get(r"[A-Z]:", []):
            if len(texts) != 6 or not all(re.fullmatch(GB, t) for t in texts[2:5]):
                continue
            total, used, free = (number(t) for t in texts[2:5])
            self.agree(abs(used + free - total) <= 0.1 + 1e-9,
                       f"[드라이브] {texts[0]}: used {used} GB and free {free} GB do not add up to {total} GB")
            if re.fullmatch(PCT, texts[5]) and total >= 1:
                self.agree(abs(used * 100 / total - int(texts[5][:-1])) <= 1.5,
                           f"[드라이브] {texts[0]}: {used} of {total} GB is not {texts[5]}")

    def processes(self, rows):
        processes = [t for t in rows.get(r".+", []) if t[0] != "이름" and len(t) == 6]
        memory = [t[3] for t in processes]
        self.agree(any(m != "0.0 MB" and m != MISSING for m in memory),
                   "[프로세스] no process shows its memory")
        self.agree(any(re.fullmatch(NUM, t[5]) and number(t[5]) > 0 for t in processes),
                   "[프로세스] no process shows its handles")
        if self.machine:
            # This build's own process is among them, with its working set.
            own = [t for t in processes if t[0] == "korvane_report_page"]
            self.agree(len(own) == 1, f"[프로세스] the building process is listed {len(own)} times")
            self.agree(all(number(t[3]) >= 1 for t in own), f"[프로세스] the building process shows {own}")

    def page(self, reader):
        title = " ".join("".join(reader.title).split())
        self.cell(Cell(TITLE), title, "<title>")
        text = " ".join(" ".join(reader.text).split())
        for hit in BARE_UNIT.finditer(text):
            self.fail(f"a bare unit {hit.group().strip()!r}: ...{text[max(0, hit.start() - 40):hit.end() + 10]}...")
        for hit in RAW_WMI_TIME.finditer(text):
            self.fail(f"a raw WMI date-time {hit.group()!r}")
        self.agree("_Total" not in text, "the page shows the raw label _Total")
        self.agree(text.count("MHz") == 1, f"the processor speed is shown {text.count('MHz')} times")
        if not self.machine:
            for private in PRIVATE:
                self.agree(private not in text, f"the page shows the private value {private!r}")

        sections = {}
        current = None
        header = footer = note = 0
        for depth, texts, raw in reader.found:
            if depth == 2:
                first = texts[0] if texts else ""
                match = re.fullmatch(HEADER, first)
                if match:
                    header += 1
                    current = None
                    sections.setdefault(None, [])
                elif re.fullmatch(FOOTER, first):
                    footer += 1
                    current = "footer"
                elif re.fullmatch(PROCESS_NOTE, first) and current == "프로세스":
                    note += 1
                elif first in SECTIONS:
                    current = first
                    sections.setdefault(current, [])
                else:
                    self.fail(f"unknown section, header or note {first!r}")
                continue
            sections.setdefault(current, []).append((texts, raw))
        self.agree(header == 1, f"{header} header rows {HEADER!r}")
        self.agree(footer == 1, f"{footer} footer rows {FOOTER!r}")
        self.agree(note == 1, f"{note} notes under the processes {PROCESS_NOTE!r}")
        for title in SECTIONS:
            if title not in sections:
                self.fail(f"section {title!r} is missing")
                continue
            rows = self.section(title, sections[title])
            if title == "메모리":
                self.memory(rows)
            elif title == "드라이브":
                self.drives(rows)
            elif title == "프로세스":
                self.processes(rows)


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
    nesting = NestingChecker()
    nesting.feed(text)
    nesting.close()
    failures += nesting.errors
    failures += [f"<{tag}> of {pos} never closed" for tag, pos in nesting.stack]

    reader = RowReader()
    reader.feed(text)
    reader.close()
    rows = Checker(machine=bool(runner))
    rows.page(reader)
    failures += rows.failures

    for reason, where in rows.missing.items():
        print(f"shown as missing ({len(where)} cells): {reason}")
    for failure in failures:
        print(failure)
    print(f"{len(raw)} bytes, {nesting.elements} elements, {len(reader.found)} rows, {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

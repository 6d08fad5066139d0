#!/usr/bin/python3
"""Builds the default report page and checks that it is well-formed HTML and that
every row of it shows its value, in its unit.

check_report_page.py [--wine-run RUNNER BUILD_DIR] WRITER PROGRAM_DIR OUT_DIR

WRITER writes OUT_DIR/info.htm from the templates in PROGRAM_DIR: from a fixture
table natively, or from a real build of this machine's report under Wine when
--wine-run is given. The page must decode as code page 949, declare euc-kr, hold
no unexpanded token and close every element it opens, in order. Then every row
that the default templates define is read as its cells' visible texts and matched
with the shape its values must have; a row that is missing, empty, shows a bare
unit or is not known to this check fails it.

Rows of today's default page that a real build under Wine cannot fill are listed
below as known gaps, each with its reason; they are accepted only for that build,
never for the fixture page, and the check says which of them it met.
"""
import os
import re
import subprocess
import sys
from html.parser import HTMLParser

VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta",
        "source", "track", "wbr"}

# Shapes of the values as the token functions write them.
NUM = r"\d{1,3}(?:,\d{3})*"                      # <COMMA> and the unit sizes
SIZE = rf"(?:{NUM} bytes?|(?:{NUM}|\d+\.\d+) [KMGT]B)"  # <SIZE>
PCT = r"-?\d+%"                                  # a gauge: its percentage
TEXT = r"\S.*"                                   # any text that is not empty
IPS = r"[0-9A-Fa-f:.%]+(?:,[0-9A-Fa-f:.%]+)*"
WMI_TIME = r"\d{14}\.\d{6}[+-]\d{3}"

# A cell's alternative that a real build under Wine shows, with the reason.
MACHINE = "machine"     # accepted for the real build under Wine only
ANYWHERE = "anywhere"   # accepted for the fixture page too


class Gap:
    def __init__(self, pattern, scope, reason, at_most=None):
        self.pattern, self.scope, self.reason, self.at_most = pattern, scope, reason, at_most


# Known gaps of today's default templates. A later rewrite of the templates is to
# close them; until then they are listed here, not hidden in the patterns above.
GAP_PAGING = Gap(rf"합계 {SIZE} · 저장 공간 중 여유", MACHINE,
                 "Wine has no paging file and its WMI gives no SizeStoredInPagingFiles "
                 "or FreeSpaceInPagingFiles")
GAP_TEMPERATURE = Gap(r"ACPI 온도: °C \(지원하는 시스템에서만 표시됩니다\)", MACHINE,
                      "no ACPI thermal zone is exposed (Wine never exposes one); the "
                      "template shows the unit without a value")
GAP_REGISTERED_USER = Gap(r"", MACHINE,
                          "Wine's WMI gives no RegisteredUser and no Organization")
GAP_PROCESS_CPU = Gap(r"%", ANYWHERE,
                      "a process that started after the counters were read (Meltic "
                      "itself, while it lists the processes) has no processor figure, "
                      "and the template draws its gauge with a bare %", at_most=1)
GAP_PROCESS_HANDLES = Gap(r"", MACHINE, "Wine's WMI gives no HandleCount")
GAP_PROCESS_MEMORY = Gap(None, MACHINE,
                         "Wine's WMI gives every process a WorkingSetSize of 0, so the "
                         "memory column shows 0 MB throughout")


class Row:
    """One row the default templates define: its first cell (a label, or a pattern
    that picks the rows of an object block), the patterns of its further cells, how
    often it appears, and the known gaps of its cells (by cell number, from 0). A
    row whose first cell holds values too has a pattern for that cell."""

    def __init__(self, first, cells=(), count=1, gaps=None, label=True, first_cell=None):
        self.first, self.cells, self.count = first, list(cells), count
        self.gaps = gaps or {}
        self.label = label
        self.first_cell = first_cell

    def selects(self, cells):
        if self.label:
            return bool(cells) and cells[0] == self.first
        return bool(cells) and re.fullmatch(self.first, cells[0]) is not None

    def describe(self):
        return self.first


def at_least(n):
    return ("at least", n)


# The rows of every section of the default page, in page order. Section titles
# are the page's own; None is the part above the first title.
SECTIONS = {
    None: [
        Row(r"프로세서 사용률 .*", [r"", rf"실제 메모리 사용률 {PCT}", r"", rf"커밋 메모리 사용률 {PCT}"],
            label=False, first_cell=rf"프로세서 사용률 {PCT}"),
    ],
    "시스템 요약": [
        Row("컴퓨터 이름", [r"\S+"]),
        Row("IP 주소", [IPS]),
        Row("운영체제", [r"\S.* \(버전 \S.*\)"]),
        Row("프로세서", [r"\S.* \d+ MHz · 논리 프로세서 \d+개"]),
        Row("그래픽 어댑터", [TEXT]),
        Row("가동 시간", [rf"{NUM}초 · 프로세스 {NUM}개 · 스레드 {NUM}개"]),
    ],
    "메모리": [
        Row("실제 메모리", [rf"전체 {SIZE} \({NUM} MB\) · 사용 가능 {SIZE}", PCT]),
        Row("가상 주소 공간", [rf"전체 {NUM} KB · 사용 가능 {NUM} KB", PCT]),
        Row("가상 메모리", [rf"전체 {NUM} GB · 사용 가능 {NUM} MB", PCT]),
        Row("페이징 파일", [rf"합계 {SIZE} · 저장 공간 {SIZE} 중 여유 {NUM} KB"], gaps={1: GAP_PAGING}),
        Row("사용 가능 (카운터)", [rf"{NUM} MB · 여유 실제 메모리 {NUM} 바이트"]),
    ],
    "드라이브": [
        Row("드라이브", ["이름", "전체", "사용", "여유", "사용률"]),
        Row(r"[A-Z]:", [TEXT, rf"{NUM} GB", SIZE, SIZE, PCT], count=at_least(1), label=False),
    ],
    "프로세서": [
        Row(r".* · 코어 .*", count=at_least(1), label=False,
            first_cell=rf"\S.* \S+ · 코어 \d+개 · 논리 프로세서 \d+개 · 최대 {NUM} MHz"),
        Row(r"프로세서 (?:\d+|_Total)", [PCT], count=at_least(2), label=False),
        Row(r"ACPI 온도:.*", label=False, gaps={0: GAP_TEMPERATURE},
            first_cell=r"ACPI 온도: -?\d+\.\d °C \(지원하는 시스템에서만 표시됩니다\)"),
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
        Row(TEXT, [r"\d+", PCT, rf"{NUM} MB", NUM, NUM], count=at_least(1), label=False,
            gaps={2: GAP_PROCESS_CPU, 5: GAP_PROCESS_HANDLES}),
    ],
    "운영체제 세부 정보": [
        Row("이름", [TEXT]),
        Row("버전 / 빌드", [r"\d+\.\d+\.\d+ / \d+(?: \S.*)?"]),
        Row("아키텍처", [r"\S+"]),
        Row("Windows 폴더", [r"[A-Za-z]:\\.*"]),
        Row("설치 / 마지막 부팅", [rf"{WMI_TIME} / {WMI_TIME}"]),
        Row("등록 사용자", [TEXT], gaps={1: GAP_REGISTERED_USER}),
        Row("일련 번호", [r"\S+"]),
    ],
}

HEADER = rf"KORVANE · 시스템 상태 보고서 \S+ \d{{4}}/\d\d/\d\d \d\d:\d\d:\d\d 기준 · \S.* · {IPS}"
FOOTER = r"Korvane이 \d{1,2}월\d\d일 \d\d시\d\d분에 \S+에서 자동으로 만든 보고서입니다\."
TITLE = r"Korvane 시스템 보고서 - \S+ \(\d{4}/\d\d/\d\d \d\d:\d\d\)"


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
    its own rows (two tables deep) are the header, the section titles and the
    footer; the rows of the sections are three tables deep. A gauge, deeper still,
    adds its percentage to the cell it stands in."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tables = 0
        self.rows = []        # open rows: [depth, cells]
        self.found = []       # (depth, cells) in page order
        self.title = []
        self.in_title = False

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            self.tables += 1
        elif tag == "tr" and self.tables in (2, 3):
            self.rows.append([self.tables, []])
        elif tag == "td" and self.rows and self.rows[-1][0] == self.tables:
            self.rows[-1][1].append("")
        elif tag == "title":
            self.in_title = True
        elif tag == "br":
            self.handle_data(" ")

    def handle_endtag(self, tag):
        if tag == "table":
            self.tables -= 1
        elif tag == "tr" and self.rows and self.rows[-1][0] == self.tables:
            depth, cells = self.rows.pop()
            cells = [" ".join(c.split()) for c in cells]
            if depth == 3 or any(cells):
                self.found.append((depth, cells))
        elif tag == "title":
            self.in_title = False
        elif tag == "div":
            self.handle_data(" ")

    def handle_data(self, data):
        if self.in_title:
            self.title.append(data)
        if self.rows and self.rows[-1][1]:
            self.rows[-1][1][-1] += data


class Checker:
    def __init__(self, machine):
        self.machine = machine
        self.failures = []
        self.gaps_met = {}

    def fail(self, text):
        self.failures.append(text)

    def accept_gap(self, gap, where):
        if gap.scope == MACHINE and not self.machine:
            return False
        self.gaps_met.setdefault(gap.reason, []).append(where)
        return not (gap.at_most is not None and len(self.gaps_met[gap.reason]) > gap.at_most)

    def cell(self, pattern, text, where, gap=None):
        if re.fullmatch(pattern, text):
            return
        if gap and gap.pattern is not None and re.fullmatch(gap.pattern, text) and self.accept_gap(gap, where):
            return
        self.fail(f"{where}: {text!r} is not {pattern!r}")

    def row(self, rule, cells, where):
        if rule.first_cell is not None:
            self.cell(rule.first_cell, cells[0], f"{where}, cell 1", rule.gaps.get(0))
        if len(cells) != len(rule.cells) + 1:
            self.fail(f"{where}: {len(cells)} cells instead of {len(rule.cells) + 1}: {cells}")
            return
        for i, pattern in enumerate(rule.cells, start=1):
            self.cell(pattern, cells[i], f"{where}, cell {i + 1}", rule.gaps.get(i))

    def section(self, title, rows):
        rules = SECTIONS[title]
        counts = {id(rule): 0 for rule in rules}
        for cells in rows:
            rule = next((r for r in rules if r.selects(cells)), None)
            where = f"[{title or 'top'}] {cells[0] if cells else ''!r}"
            if rule is None:
                self.fail(f"{where}: a row this check does not know: {cells}")
                continue
            counts[id(rule)] += 1
            self.row(rule, cells, where)
        for rule in rules:
            n = counts[id(rule)]
            if rule.count == 1 and n != 1:
                self.fail(f"[{title or 'top'}] row {rule.describe()!r} appears {n} times")
            elif isinstance(rule.count, tuple) and n < rule.count[1]:
                self.fail(f"[{title or 'top'}] {n} rows {rule.describe()!r}, expected {rule.count[1]} or more")

    def processes(self, rows):
        # "0 MB" is a real figure for an idle process; for every process it is not.
        rule = SECTIONS["프로세스"][1]
        memory = [cells[3] for cells in rows if rule.selects(cells) and cells[0] != "이름" and len(cells) == 6]
        if memory and all(m == "0 MB" for m in memory):
            if not self.accept_gap(GAP_PROCESS_MEMORY, "[프로세스] every row"):
                self.fail("[프로세스] every process shows 0 MB")

    def page(self, reader):
        title = " ".join("".join(reader.title).split())
        self.cell(TITLE, title, "<title>")
        own_rows = [cells for depth, cells in reader.found if depth == 2]
        if len(own_rows) != len(SECTIONS) + 1:
            self.fail(f"{len(own_rows)} header, title and footer rows instead of {len(SECTIONS) + 1}: "
                      f"{[c[0] for c in own_rows]}")
        sections = {}
        current = None
        for depth, cells in reader.found:
            if depth == 2:
                current = cells[0] if cells else ""
                if current and re.fullmatch(HEADER, current):
                    current = None
                    sections.setdefault(None, [])
                    continue
                if re.fullmatch(FOOTER, current):
                    current = "footer"
                    continue
                if current not in SECTIONS:
                    self.fail(f"unknown section or header {current!r}")
                sections.setdefault(current, [])
                continue
            sections.setdefault(current, []).append(cells)
        if not any(re.fullmatch(HEADER, c[0]) for c in own_rows if c):
            self.fail(f"no header row {HEADER!r}: {own_rows[:1]}")
        if not any(re.fullmatch(FOOTER, c[0]) for c in own_rows if c):
            self.fail(f"no footer row {FOOTER!r}: {own_rows[-1:]}")
        for title in SECTIONS:
            if title not in sections:
                self.fail(f"section {title!r} is missing")
                continue
            self.section(title, sections[title])
        self.processes(sections.get("프로세스", []))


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

    for reason, where in rows.gaps_met.items():
        print(f"known gap ({len(where)} rows): {reason}")
    for failure in failures:
        print(failure)
    print(f"{len(raw)} bytes, {nesting.elements} elements, {len(reader.found)} rows, {len(failures)} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

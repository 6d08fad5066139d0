#!/usr/bin/python3
"""The installer package's whole life under Wine, as an administrator meets it.

Runs in a Wine prefix of its own, made afresh for each run (installing and
uninstalling touch the machine-wide parts of a prefix: Program Files, the Start
menu, the installer's registry, system32), with the stand-in schtasks.exe in its
C:\\windows\\system32 and Wine told to run that file instead of its own.

The story, each step building on the one before:
  1. silent install of an older build with every settings property
  2. Korvane, started through the Start-menu shortcut, shows those settings and
     registers both tasks
  3. upgrade to this build without properties: program files replaced, the
     edited template, the unedited one updated, Config.ini and the tasks kept,
     one Programs and Features entry
  4. uninstall: files, shortcut and entry gone, both tasks deleted
  5. a bad settings property stops a fresh install before anything happens
  6. install without properties (no Config.ini: Korvane's defaults); the older
     build is refused over it; uninstall with no tasks to delete

Wine forgets a product's upgrade code when the upgrade removes the older
version (it deletes the whole upgrade-code key, the newer version's entry with
it), so the refusal of an older build is shown over a fresh install here.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
ICON = SOURCE / "korvane" / "res" / "Korvane.ico"
BUILD_MSI = HERE.parent / "build-msi"

PROGRAM_FILES = ["Korvane.exe", "OxRUVO.dll", "Meltic.exe", "RunKorvane.exe",
                 "Version.cfg", "form_frame.cfg", "form_type.cfg"]
UNINSTALL_KEY = r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall"

SETTINGS = {
    "MAILLIST": "ops@example.net, boss@example.net",
    "BEGINHOUR": "9",
    "BEGINMINUTE": "30",
    "REPEAT": "120",
    "SMTPSERVER": "mail.example.net",
    "SMTPPORT": "587",
    "SENDERNAME": "관리팀 Korvane",
    "SENDEREMAIL": "korvane@example.net",
}
EXPECTED_CONFIG = {
    "Config": {"MailList": "ops@example.net, boss@example.net", "BeginHour": "9",
               "BeginMinute": "30", "Repeat": "120"},
    "SMTP": {"Server": "mail.example.net", "UseSMTP": "1", "Port": "587",
             "UserName": "관리팀 Korvane", "UserEMail": "korvane@example.net"},
}


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def read_ini(path):
    """Sections and keys of an INI file in code page 949, as Korvane reads it."""
    sections, current = {}, None
    for line in path.read_bytes().decode("cp949").splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1], {})
        elif "=" in line and current is not None:
            key, value = line.split("=", 1)
            current[key] = value
    return sections


class Prefix:
    """A Wine prefix of the test's own, with one wineserver for its life."""

    def __init__(self, root, display):
        self.path = root / "prefix"
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=str(self.path), WINEARCH="win32", WINEDEBUG="-all",
                        LC_ALL="ko_KR.UTF-8", DISPLAY=display,
                        # No Mono or Gecko installer windows; no desktop menu
                        # entries in the host's home for the shortcut.
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.env.pop("LANGUAGE", None)
        self.scratch = root / "out"

    def create(self):
        subprocess.run(["wineboot", "-i"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        subprocess.run(["wineserver", "-w"], env=self.env, check=True)
        # Persistent while the test runs; gone a minute after its last program
        # if the test is killed before it can stop it.
        subprocess.run(["wineserver", "-p60"], env=self.env, check=True)

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def wine(self, *args, timeout=300):
        """Runs a Windows program; output through files, since Wine's helper
        processes may keep a pipe open after the program ended."""
        out, err = self.scratch / "stdout", self.scratch / "stderr"
        with open(out, "wb") as o, open(err, "wb") as e:
            rc = subprocess.run(["wine", *args], env=self.env, stdin=subprocess.DEVNULL,
                                stdout=o, stderr=e, timeout=timeout).returncode
        return rc, out.read_bytes().decode("utf-8", "replace").replace("\r", "")

    def unix(self, windows_path):
        drive, rest = windows_path.split(":", 1)
        check(drive.upper() == "C", f"not on drive C: {windows_path}")
        return self.path / "drive_c" / rest.strip("\\").replace("\\", "/")

    def reg_values(self, key):
        """The values of one registry key (not its subkeys), or None without the key."""
        rc, out = self.wine("reg", "query", key)
        if rc != 0:
            return None
        values = {}
        for line in out.splitlines():
            match = re.match(r"^\s{4}(\S.*?)\s{4}(REG_\w+)\s{4}?(.*)$", line)
            if match:
                values[match.group(1)] = match.group(3)
        return values

    def reg_subkeys(self, key):
        rc, out = self.wine("reg", "query", key)
        if rc != 0:
            return []
        prefix = key.lower() + "\\"
        return [line.strip()[len(prefix):] for line in out.splitlines()
                if line.strip().lower().startswith(prefix)]

    def msiexec(self, *args, log=None):
        extra = ["/l*v", "Z:" + str(log).replace("/", "\\")] if log else []
        rc, _ = self.wine("msiexec", *args, "/qn", *extra)
        return rc


class InstallerTest:
    def __init__(self, args, prefix):
        self.args = args
        self.prefix = prefix
        self.program = prefix.unix(r"C:\Program Files\Korvane")
        self.system32 = prefix.path / "drive_c" / "windows" / "system32"
        self.task_log = self.system32 / "schtasks.log"

    # ---- fixtures ---------------------------------------------------------------------

    def place_schtasks_standin(self):
        shutil.copyfile(self.args.schtasks, self.system32 / "schtasks.exe")
        rc, _ = self.prefix.wine("reg", "add", r"HKCU\Software\Wine\DllOverrides",
                                 "/v", "schtasks.exe", "/d", "native", "/f")
        check(rc == 0, "cannot tell Wine to run the stand-in schtasks.exe")

    def build_older_package(self, root):
        """The same program as version 0.9.0, whose form_type.cfg default differs."""
        dist = root / "older-dist"
        shutil.copytree(self.args.dist, dist)
        (dist / "Version.cfg").write_bytes(b"[Application]\r\nVersion=0.9.0\r\n")
        with open(dist / "form_type.cfg", "ab") as f:
            f.write(b"; the default of an older build\r\n")
        msi = root / "Korvane-0.9.0.msi"
        subprocess.run(["sh", str(BUILD_MSI), str(dist), self.args.setup_dll, str(msi)],
                       check=True, stdout=subprocess.DEVNULL)
        return dist, msi

    @staticmethod
    def product_code(msi):
        out = subprocess.run(["msiinfo", "export", str(msi), "Property"], check=True,
                             capture_output=True, text=True).stdout
        return re.search(r"^ProductCode\t(\{[0-9A-F-]+\})", out, re.M).group(1)

    def task_commands(self):
        if not self.task_log.exists():
            return []
        return [line for line in self.task_log.read_text("cp949").splitlines()
                if line and not line.startswith("#")]

    def registered_tasks(self):
        rc, out = self.prefix.wine(r"C:\windows\system32\schtasks.exe", "/Query")
        check(rc == 0, "the stand-in schtasks.exe does not answer /Query")
        return [line.split()[0] for line in out.splitlines() if line.startswith("Korvane")]

    def entries(self):
        """Programs and Features entries of Korvane: product code -> values."""
        found = {}
        for sub in self.prefix.reg_subkeys(UNINSTALL_KEY):
            values = self.prefix.reg_values(UNINSTALL_KEY + "\\" + sub) or {}
            if values.get("DisplayName") == "Korvane":
                found[sub] = values
        return found

    def shortcuts(self):
        drive = self.prefix.path / "drive_c"
        places = [drive / "ProgramData/Microsoft/Windows/Start Menu/Programs"]
        places += (drive / "users").glob("*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs")
        return [p / "Korvane.lnk" for p in places if (p / "Korvane.lnk").exists()]

    def probe(self, *args, timeout=300):
        return self.prefix.wine(self.args.probe, *args, timeout=timeout)

    # ---- the story ----------------------------------------------------------------------

    def install_older_with_settings(self):
        rc = self.prefix.msiexec("/i", self.older_msi, *[f"{k}={v}" for k, v in SETTINGS.items()],
                                 log=self.work / "install-older.log")
        check(rc == 0, f"silent install with properties failed ({rc}); see install-older.log")
        for name in PROGRAM_FILES:
            installed = self.program / name
            check(installed.exists(), f"{name} is not installed")
            check(installed.read_bytes() == (self.older_dist / name).read_bytes(),
                  f"{name} differs from the program folder it was built from")
        config = read_ini(self.program / "Config.ini")
        check(config == EXPECTED_CONFIG, f"Config.ini holds {config}")

        entries = self.entries()
        check(list(entries) == [self.older_code], f"Programs and Features shows {list(entries)}")
        entry = entries[self.older_code]
        check(entry.get("DisplayVersion") == "0.9.0" and entry.get("Publisher") == "Korvane",
              f"the entry shows {entry}")
        squashed = self.squashed(self.older_code)
        product = self.prefix.reg_values(r"HKEY_LOCAL_MACHINE\Software\Classes\Installer\Products" + "\\" + squashed)
        check(product and product.get("ProductIcon"), "the product has no icon for Programs and Features")
        check(self.prefix.unix(product["ProductIcon"]).read_bytes() == ICON.read_bytes(),
              "the product's icon is not Korvane.ico")

        links = self.shortcuts()
        check(len(links) == 1, f"Start-menu shortcuts: {links}")
        rc, out = self.probe("shortcut", "Z:" + str(links[0]).replace("/", "\\"))
        shown = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        check(rc == 0 and shown.get("target", "").lower() == r"c:\program files\korvane\runkorvane.exe",
              f"the shortcut starts {shown.get('target')}")
        check(shown.get("workdir", "").rstrip("\\").lower() == r"c:\program files\korvane",
              f"the shortcut starts in {shown.get('workdir')}")
        check(self.prefix.unix(shown["icon"]).read_bytes() == ICON.read_bytes(),
              f"the shortcut's icon is {shown.get('icon')}")
        self.shortcut_target = shown["target"]

    def register_tasks_through_korvane(self):
        temp = r"C:\korvane-temp"
        self.prefix.unix(temp).mkdir(parents=True, exist_ok=True)
        rc, out = self.probe("apply", self.shortcut_target, temp, SETTINGS["MAILLIST"])
        shown = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        check(rc == 0, f"driving Korvane failed ({rc}): {shown}")
        check(shown.get("title") == "Korvane - v0.9.0", f"Korvane's title: {shown.get('title')}")
        check((shown.get("recipients"), shown.get("hour"), shown.get("minute"), shown.get("interval")) ==
              (SETTINGS["MAILLIST"], "9", "30", "2 시간"),
              f"Korvane shows the installed settings as {shown}")
        program = r"C:\Program Files\Korvane\Korvane.exe"
        creates = [c for c in self.task_commands() if " /create " in c]
        check(len(creates) == 2, f"task commands: {self.task_commands()}")
        check(creates[0].endswith(rf'/tr "\"{program}\" startup" /sc ONSTART') and "/tn KorvaneStartup " in creates[0],
              f"start-up task: {creates[0]}")
        check(creates[1].endswith(rf'/tr "\"{program}\" startup"  /sc HOURLY /mo 2  /ST 09:30:00') and
              "/tn KorvaneRepeat " in creates[1], f"repeat task: {creates[1]}")
        check(sorted(self.registered_tasks()) == ["KorvaneRepeat", "KorvaneStartup"],
              f"registered tasks: {self.registered_tasks()}")

    def upgrade_keeps_the_users_files(self):
        frame = self.program / "form_frame.cfg"
        edited = frame.read_bytes() + "<!-- 우리 회사 양식 -->\r\n".encode("cp949")
        frame.write_bytes(edited)
        config_before = (self.program / "Config.ini").read_bytes()
        commands_before = len(self.task_commands())

        rc = self.prefix.msiexec("/i", self.args.msi, log=self.work / "upgrade.log")
        check(rc == 0, f"the upgrade failed ({rc}); see upgrade.log")
        dist = Path(self.args.dist)
        for name in ["Korvane.exe", "OxRUVO.dll", "Meltic.exe", "RunKorvane.exe", "Version.cfg", "form_type.cfg"]:
            check((self.program / name).read_bytes() == (dist / name).read_bytes(),
                  f"{name} is not the new build's after the upgrade")
        check(frame.read_bytes() == edited, "the edited form_frame.cfg was not kept")
        check((self.program / "Config.ini").exists(), "the upgrade deleted Config.ini")
        check((self.program / "Config.ini").read_bytes() == config_before, "Config.ini changed in the upgrade")
        check(sorted(p.name for p in self.program.iterdir()) == sorted(PROGRAM_FILES + ["Config.ini"]),
              f"the program folder holds {sorted(p.name for p in self.program.iterdir())}")
        check(len(self.task_commands()) == commands_before, f"the upgrade ran {self.task_commands()[commands_before:]}")
        check(sorted(self.registered_tasks()) == ["KorvaneRepeat", "KorvaneStartup"], "the upgrade lost the tasks")
        entries = self.entries()
        check(list(entries) == [self.code] and entries[self.code].get("DisplayVersion") == self.version,
              f"after the upgrade Programs and Features shows {entries}")
        check(len(self.shortcuts()) == 1, f"shortcuts after the upgrade: {self.shortcuts()}")

    def older_build_is_refused(self):
        before = {p.name: p.read_bytes() for p in self.program.iterdir()}
        rc = self.prefix.msiexec("/i", self.older_msi, log=self.work / "downgrade.log")
        check(rc != 0, "the older build installed over the newer one")
        check({p.name: p.read_bytes() for p in self.program.iterdir()} == before,
              "the refused install changed the program folder")
        check(list(self.entries()) == [self.code], "the refused install changed Programs and Features")

    def uninstall_removes_everything(self):
        commands_before = len(self.task_commands())
        rc = self.prefix.msiexec("/x", self.code, log=self.work / "uninstall.log")
        check(rc == 0, f"uninstall failed ({rc}); see uninstall.log")
        check(not self.program.exists(), f"left behind: {list(self.program.iterdir()) if self.program.exists() else ''}")
        check(self.shortcuts() == [], f"shortcut left: {self.shortcuts()}")
        check(self.entries() == {}, "the Programs and Features entry is left")
        tool = r'"C:\windows\system32\schtasks.exe"'
        check(self.task_commands()[commands_before:] ==
              [f"{tool} /delete /tn KorvaneStartup /F", f"{tool} /delete /tn KorvaneRepeat /F"],
              f"uninstall ran {self.task_commands()[commands_before:]}")
        check(self.registered_tasks() == [], f"tasks left: {self.registered_tasks()}")

    def bad_setting_stops_the_install(self):
        rc = self.prefix.msiexec("/i", self.args.msi, "MAILLIST=ops@example.net", "BEGINMINUTE=15",
                                 log=self.work / "bad-setting.log")
        check(rc != 0, "an install with BEGINMINUTE=15 went through")
        check(not self.program.exists() and self.entries() == {}, "the refused install left something")
        log = (self.work / "bad-setting.log").read_bytes()
        check(b"BEGINMINUTE=15 is not usable" in log.replace(b"\x00", b""),
              "the log does not say which property is wrong")

    def defaults_without_properties(self):
        rc = self.prefix.msiexec("/i", self.args.msi, log=self.work / "plain-install.log")
        check(rc == 0, f"install without properties failed ({rc})")
        check(not (self.program / "Config.ini").exists(), "an install without properties wrote Config.ini")
        self.older_build_is_refused()
        commands_before = len(self.task_commands())
        rc = self.prefix.msiexec("/x", self.code, log=self.work / "plain-uninstall.log")
        check(rc == 0, f"uninstall with no tasks registered failed ({rc})")
        check(not self.program.exists(), "the program folder is left")
        check(len(self.task_commands()) == commands_before + 2, "uninstall did not try to delete both tasks")

    @staticmethod
    def squashed(code):
        parts = code.strip("{}").split("-")
        swap = lambda s: "".join(s[i + 1] + s[i] for i in range(0, len(s), 2))
        return parts[0][::-1] + parts[1][::-1] + parts[2][::-1] + swap(parts[3]) + swap(parts[4])

    def run(self, work):
        self.work = work
        self.older_dist, older = self.build_older_package(work)
        self.older_msi = "Z:" + str(older).replace("/", "\\")
        self.older_code = self.product_code(older)
        self.code = self.product_code(self.args.msi)
        self.version = re.search(r"Korvane-(.+)\.msi$", self.args.msi).group(1)
        self.args.msi = "Z:" + self.args.msi.replace("/", "\\")
        self.place_schtasks_standin()
        steps = [self.install_older_with_settings, self.register_tasks_through_korvane,
                 self.upgrade_keeps_the_users_files,
                 self.uninstall_removes_everything, self.bad_setting_stops_the_install,
                 self.defaults_without_properties]
        passed = 0
        for step in steps:
            started = time.monotonic()
            try:
                step()
            except (Failure, OSError, subprocess.SubprocessError) as failure:
                print(f"FAILED {step.__name__}: {failure}")
                print(f"{passed} passed, 1 failed")
                return False
            passed += 1
            print(f"ok {step.__name__} ({time.monotonic() - started:.1f} s)")
        print(f"{passed} passed, 0 failed")
        return True


def own_display():
    """The display given, or a virtual one of our own."""
    if os.environ.get("DISPLAY"):
        return os.environ["DISPLAY"], None
    n = 600
    while Path(f"/tmp/.X11-unix/X{n}").exists() or Path(f"/tmp/.X{n}-lock").exists():
        n += 1
    xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    for _ in range(100):
        if Path(f"/tmp/.X11-unix/X{n}").exists():
            break
        time.sleep(0.05)
    return f":{n}", xvfb


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ["msi", "dist", "setup-dll", "schtasks", "probe", "work"]:
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()

    root = Path(args.work)
    display, xvfb = own_display()
    prefix = Prefix(root, display)
    prefix.stop()  # the server of a run that was killed may still hold the old prefix
    shutil.rmtree(root, ignore_errors=True)
    root.mkdir(parents=True)
    prefix.scratch.mkdir(parents=True)
    # ctest ends a test that runs too long with SIGTERM: still stop what we started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    ok = False
    try:
        started = time.monotonic()
        prefix.create()
        print(f"prefix made ({time.monotonic() - started:.1f} s)")
        ok = InstallerTest(args, prefix).run(root)
    finally:
        prefix.stop()
        if xvfb:
            xvfb.terminate()
    if ok:
        shutil.rmtree(root, ignore_errors=True)  # a prefix is large; a failed run's stays for a look
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Decodes a saved mail with Python's email package, as a mail reader would, and
compares it with the expected values in a JSON file (UTF-8). Writes OK or the
differences (or the error that stopped the check) to the result file, which
appears whole: check_message.py <message.eml> <expected.json> <result>"""
import email
import email.policy
import email.utils
import json
import os
import sys
import traceback


def check(message_path, expected_path):
    with open(message_path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
    with open(expected_path, encoding="utf-8") as f:
        expected = json.load(f)
    name, address = email.utils.parseaddr(str(message["From"]))
    actual = {
        "subject": str(message["Subject"]),
        "from_name": name,
        "from_addr": address,
        "to": [a for _, a in email.utils.getaddresses([str(message["To"])])],
        "content_type": message.get_content_type(),
        "charset": message.get_content_charset(),
        "body": message.get_content().replace("\r\n", "\n"),
        "has_date": message["Date"] is not None and message["Date"].datetime is not None,
        "has_message_id": bool(message["Message-ID"]),
        "mime_version": str(message["MIME-Version"]),
    }
    problems = []
    for key, value in expected.items():
        if key == "body":
            value = value.replace("\r\n", "\n")
        if actual.get(key) != value:
            problems.append("%s: expected %r, got %r" % (key, value, actual.get(key)))
    return "OK" if not problems else "; ".join(problems)


try:
    result = check(sys.argv[1], sys.argv[2])
except Exception:
    result = traceback.format_exc()
with open(sys.argv[3] + ".tmp", "w", encoding="utf-8") as f:
    f.write(result)
os.replace(sys.argv[3] + ".tmp", sys.argv[3])

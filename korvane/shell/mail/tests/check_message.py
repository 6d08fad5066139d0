#!/usr/bin/python3
"""Decodes a saved mail with Python's email package, as a mail reader would, and
compares it with the expected values in a JSON file (UTF-8). Prints OK or the
differences."""
import email
import email.policy
import email.utils
import json
import sys

with open(sys.argv[1], "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.default)
with open(sys.argv[2], encoding="utf-8") as f:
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
print("OK" if not problems else "; ".join(problems))

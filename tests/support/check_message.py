"""Decodes a saved mail with Python's email package, as a mail reader would, and
compares it with expected values (subject, from_name, from_addr, to, body,
charset, content_type, has_date, has_message_id, mime_version). The test server
answers its test's CHECK requests with check_file."""
import email
import email.policy
import email.utils
import traceback


def check(message_path, expected):
    with open(message_path, "rb") as f:
        message = email.message_from_binary_file(f, policy=email.policy.default)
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


def check_file(message_path, expected):
    """"OK", the differences, or the error that stopped the check."""
    try:
        return check(message_path, expected)
    except Exception:
        return traceback.format_exc()

#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""An independent HAR reader for the tests: Python's own json and the fields
HAR 1.2 requires of a log, its entries, requests, responses, contents and
timings, with their types.

    har_check.py FILE ENTRIES [ABSENT...]

ENTRIES is how many entries the log must hold; no ABSENT text may stand
anywhere in the file. Prints what is wrong and exits 1, or exits 0."""

import json
import sys
from datetime import datetime

problems = []


def need(obj, key, kinds, where):
    if not isinstance(obj, dict) or key not in obj:
        problems.append(f"{where}: no {key}")
        return None
    value = obj[key]
    if not isinstance(value, kinds) or isinstance(value, bool):
        problems.append(f"{where}.{key}: {type(value).__name__}")
        return None
    return value


def name_values(obj, key, where, value_needed=True):
    items = need(obj, key, list, where) or []
    for i, item in enumerate(items):
        need(item, "name", str, f"{where}.{key}[{i}]")
        if value_needed:
            need(item, "value", str, f"{where}.{key}[{i}]")


def check_entry(entry, where):
    started = need(entry, "startedDateTime", str, where)
    if started:
        try:
            datetime.fromisoformat(started.replace("Z", "+00:00"))
        except ValueError:
            problems.append(f"{where}.startedDateTime: {started}")
    need(entry, "time", (int, float), where)
    need(entry, "cache", dict, where)
    request = need(entry, "request", dict, where)
    if request is not None:
        w = where + ".request"
        need(request, "method", str, w)
        need(request, "url", str, w)
        need(request, "httpVersion", str, w)
        need(request, "cookies", list, w)
        name_values(request, "headers", w)
        name_values(request, "queryString", w)
        need(request, "headersSize", int, w)
        need(request, "bodySize", int, w)
        if "postData" in request:
            post = need(request, "postData", dict, w)
            need(post, "mimeType", str, w + ".postData")
            if "params" in post and "text" in post:
                problems.append(f"{w}.postData: both params and text")
            if "params" in post:
                name_values(post, "params", w + ".postData", value_needed=False)
            elif "text" not in post:
                problems.append(f"{w}.postData: neither params nor text")
    response = need(entry, "response", dict, where)
    if response is not None:
        w = where + ".response"
        need(response, "status", int, w)
        need(response, "statusText", str, w)
        need(response, "httpVersion", str, w)
        need(response, "cookies", list, w)
        name_values(response, "headers", w)
        content = need(response, "content", dict, w)
        need(content, "size", int, w + ".content")
        need(content, "mimeType", str, w + ".content")
        need(response, "redirectURL", str, w)
        need(response, "headersSize", int, w)
        need(response, "bodySize", int, w)
    timings = need(entry, "timings", dict, where)
    for key in ("send", "wait", "receive"):
        need(timings, key, (int, float), where + ".timings")


def main():
    path, count, absent = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    with open(path, encoding="utf-8") as f:
        text = f.read()
    har = json.loads(text)
    log = need(har, "log", dict, "har")
    need(log, "version", str, "log")
    if log and log.get("version") != "1.2":
        problems.append(f"log.version: {log.get('version')}")
    creator = need(log, "creator", dict, "log")
    need(creator, "name", str, "log.creator")
    need(creator, "version", str, "log.creator")
    entries = need(log, "entries", list, "log") or []
    if len(entries) != count:
        problems.append(f"{len(entries)} entries, not {count}")
    for i, entry in enumerate(entries):
        check_entry(entry, f"entries[{i}]")
    for word in absent:
        if word in text:
            problems.append(f"the file holds {word!r}")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


sys.exit(main())

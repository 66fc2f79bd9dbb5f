#!/usr/bin/env python3
"""A whole note-taker session through kiv-notetaker.exe under Wine: two recordings as the two sides
("--capture file:THEM.wav,YOU.wav"), the real recogniser on the generated test model, lines for
both sides in the events, in the "stop" reply and in the journal. With Wine's heap warnings on
(WINEDEBUG=-all,warn+heap) every free of a block that is not one is reported (a use after free or a
double free, which crashes only now and then): any such report fails the test."""
import argparse
import hashlib
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time


def fail(msg):
    print("FAILED: " + msg, file=sys.stderr)
    sys.exit(1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--model", required=True)
    ap.add_argument("--audio", required=True)
    args = ap.parse_args()
    if not os.path.exists(args.model):
        fail("no speech test model at " + args.model)

    home = tempfile.mkdtemp(prefix="kiv-win-session-")
    try:
        # The generated model stands in for the catalogue's default; the store finds it ready.
        os.makedirs(os.path.join(home, "models"))
        shutil.copy(args.model, os.path.join(home, "models", "m.bin"))
        digest = "a" * 64
        with open(os.path.join(home, "models", "m.bin.sha256"), "w") as f:
            f.write(digest)
        row = {"name": "base.en-q8_0", "file": "m.bin", "size": os.path.getsize(args.model),
               "url": "http://127.0.0.1:9/m.bin", "sha256": digest}
        with open(os.path.join(home, "catalog.json"), "w") as f:
            json.dump([row], f)

        def win(p):  # Wine sees the build machine's files on drive Z:
            return "Z:" + p.replace("/", "\\")

        them = win(os.path.join(args.audio, "speech_6s.wav"))
        you = win(os.path.join(args.audio, "speech_2p1s.wav"))
        proc = subprocess.Popen(
            ["wine", args.tool, "--home", win(home), "--catalog", win(os.path.join(home, "catalog.json")),
             "--capture", "file:%s,%s" % (them, you), "--consent", "granted"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l) for l in proc.stdout] + [lines.put(None)], daemon=True).start()
        heap_reports = []

        def pass_stderr():
            for l in proc.stderr:
                if ":heap:" in l:
                    heap_reports.append(l.rstrip())
                sys.stderr.write(l)
        err_reader = threading.Thread(target=pass_stderr, daemon=True)
        err_reader.start()
        seen = []

        def read_until(done, limit):
            end = time.time() + limit
            while time.time() < end:
                try:
                    line = lines.get(timeout=max(0.1, end - time.time()))
                except queue.Empty:
                    break
                if line is None:
                    return None
                j = json.loads(line)
                seen.append(j)
                if done(j):
                    return j
            return None

        def send(req):
            proc.stdin.write(json.dumps(req) + "\n")
            proc.stdin.flush()

        def is_reply(j):
            return "reply" in j

        def final_line_of(side):
            return any("event" in j and j["event"].get("type") == "line" and j["event"].get("side") == side
                       and j["event"].get("final") for j in seen)

        send({"op": "journalOpen", "sessionId": "wine call", "meta": {"client": "Maria"}})
        if not read_until(is_reply, 60):
            fail("no reply to journalOpen")
        send({"op": "start"})
        if not read_until(lambda j: "event" in j and j["event"].get("state") == "listening", 60):
            fail("the session did not start listening: %s" % seen[-5:])
        if not read_until(lambda j: final_line_of("them") and final_line_of("you"), 150):
            fail("no final lines for both sides: %s" % [j for j in seen if "event" in j and j["event"]["type"] != "levels"][-10:])
        send({"op": "stop"})
        reply = read_until(is_reply, 60)
        if not reply or not reply["reply"].get("ok"):
            fail("no stop reply")
        sides = {l["side"] for l in reply["reply"]["lines"]}
        if sides != {"them", "you"}:
            fail("stop reply has lines for %s" % sides)
        if any(not l["final"] or not l["text"] for l in reply["reply"]["lines"]):
            fail("stop reply has drafts or empty lines")
        send({"op": "journals"})
        journals = read_until(is_reply, 30)["reply"]["journals"]
        if len(journals) != 1 or journals[0]["sessionId"] != "wine call":
            fail("journal not listed: %s" % journals)
        finals = [l for l in journals[0]["lines"] if l["final"]]
        if len(finals) < len(reply["reply"]["lines"]):
            fail("the journal kept %d lines of %d" % (len(finals), len(reply["reply"]["lines"])))
        proc.stdin.close()
        if proc.wait(timeout=60) != 0:
            fail("kiv-notetaker.exe exited with %d" % proc.returncode)
        err_reader.join(timeout=10)
        if heap_reports:
            fail("Wine's heap reported misuse:\n" + "\n".join(heap_reports[:10]))
        print("session lines: %s" % [(l["side"], l["text"]) for l in reply["reply"]["lines"]])
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()

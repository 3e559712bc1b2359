#!/usr/bin/env python3
"""The coordinator at rest: kelo_driver idle for 60 s with 64 listed servers, each answered by a
fake A2S server on loopback. Reports its resident memory and CPU time beside a plain `sleep` of
the same length. Goals: resident memory <= 40 MB, CPU <= 0.5 % of one core.

Usage: bench_idle.py DRIVER [SECONDS]
"""
import json
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FAKE = os.path.join(ROOT, "tests", "support", "fake_a2s_server.py")
TICK = os.sysconf("SC_CLK_TCK")


def info_payload():
    def cstr(s):
        return s.encode() + b"\x00"
    return (b"I\x11" + cstr("KELO bench") + cstr("chernarusplus") + cstr("dayz") + cstr("DayZ")
            + (221100 & 0xFFFF).to_bytes(2, "little") + bytes([10, 60, 0, ord("d"), ord("l"), 0, 1])
            + cstr("1.26.159040"))


def measure(argv, seconds, env, stdin_pipe):
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE if stdin_pipe else subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, env=env)
    time.sleep(seconds)
    rss_kb = 0
    with open(f"/proc/{proc.pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                rss_kb = int(line.split()[1])
    with open(f"/proc/{proc.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / TICK  # utime + stime
    if stdin_pipe:
        proc.stdin.close()
    else:
        proc.terminate()
    proc.wait(timeout=30)
    return rss_kb / 1024.0, cpu


def main():
    driver = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    servers = subprocess.Popen([sys.executable, FAKE, json.dumps({"ports": 64, "info": info_payload().hex()})],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    ports = []
    while len(ports) < 64:
        words = servers.stdout.readline().split()
        if words and words[0] == "port":
            ports.append(int(words[1]))
    # Drain the server's reports so that it never blocks on a full pipe.
    subprocess.Popen(["cat"], stdin=servers.stdout, stdout=subprocess.DEVNULL)

    with tempfile.TemporaryDirectory() as home:
        listed = [{"id": f"s{i}", "name": f"Server {i}", "host": "127.0.0.1", "port": 2302, "query_port": p}
                  for i, p in enumerate(ports)]
        config = os.path.join(home, "driver.json")
        with open(config, "w") as f:
            json.dump({"builtin_servers": json.dumps(listed), "catalog_url": None, "relay_address": None}, f)
        env = {k: v for k, v in os.environ.items() if k != "XDG_CONFIG_HOME"}
        env["HOME"] = home
        rss, cpu = measure([driver, "--config", config], seconds, env, True)
        base_rss, base_cpu = measure(["sleep", str(int(seconds) + 30)], seconds, env, False)
    servers.stdin.close()
    servers.wait(timeout=10)

    share = 100.0 * cpu / seconds
    print(f"coordinator idle {seconds:.0f} s, 64 servers: resident {rss:.1f} MB (goal <= 40), "
          f"CPU {cpu:.2f} s = {share:.3f} % of one core (goal <= 0.5)")
    print(f"  beside sleep: resident {base_rss:.1f} MB, CPU {base_cpu:.2f} s; "
          f"memory ratio {rss / max(base_rss, 0.1):.1f}")
    return 0 if rss <= 40 and share <= 0.5 else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Stand-in external modem card for tests: an AT modem played on pseudo-terminals.

usage: at_modem.py [--ports N] [--link PATH ...] [--script FILE] [--log FILE]

Opens N pseudo-terminal pairs (raw, no echo; the slave ends stay open here, so their settings
last), makes each --link PATH a symbolic link to the matching slave, prints one line
"ready SLAVE0 SLAVE1 ..." and then answers what arrives on each port.

A command is the text before a carriage return (line feeds are ignored). Its answer comes from
the script's "answers" object by the exact command text, else from "default" (["OK"] when the
script has none):
  a list of lines   each sent as CR LF, line, CR LF; the line "> " is sent as CR LF "> " (a
                    prompt) and what follows up to Ctrl-Z is a PDU, answered by the "PDU" entry
                    (["OK"] when there is none)
  null              no answer at all
Every command is appended to the --log file as one line, every PDU as "PDU:" and its text.

Control, one JSON object a line on standard input (the modem ends when its input ends):
  {"send": TEXT, "port": N}      writes TEXT to the port as it stands
  {"hangup": true, "port": N}    closes the port's master end: its tty hangs up
  {"script": {...}}              replaces the script
Each control line is answered "done" on standard output once it took effect.
"""
import argparse
import json
import os
import pty
import select
import sys
import tty

CTRL_Z = b'\x1a'


class Port:
    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.name = os.ttyname(self.slave)
        self.pending = b''
        self.in_pdu = False

    def write(self, data):
        if self.master >= 0:
            os.write(self.master, data)

    def hangup(self):
        if self.master >= 0:
            os.close(self.master)
            self.master = -1


class Modem:
    def __init__(self, args):
        self.ports = [Port() for _ in range(args.ports)]
        self.script = {}
        if args.script:
            with open(args.script) as f:
                self.script = json.load(f)
        self.log = open(args.log, 'a') if args.log else None
        for port, link in zip(self.ports, args.link or []):
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink(port.name, link)

    def note(self, text):
        if self.log:
            self.log.write(text + '\n')
            self.log.flush()

    def answer(self, port, lines):
        for line in lines or []:
            if line == '> ':
                port.write(b'\r\n> ')
                port.in_pdu = True
            else:
                port.write(b'\r\n' + line.encode('latin-1') + b'\r\n')

    def lines_for(self, key, fallback):
        answers = self.script.get('answers', {})
        if key in answers:
            return answers[key]
        return self.script.get('default', fallback) if key != 'PDU' else fallback

    def received(self, port, data):
        port.pending += data
        while True:
            if port.in_pdu:
                end = port.pending.find(CTRL_Z)
                if end < 0:
                    return
                pdu, port.pending = port.pending[:end], port.pending[end + 1:]
                port.in_pdu = False
                self.note('PDU:' + pdu.decode('latin-1'))
                self.answer(port, self.lines_for('PDU', ['OK']))
                continue
            end = port.pending.find(b'\r')
            if end < 0:
                return
            command = port.pending[:end].replace(b'\n', b'').decode('latin-1')
            port.pending = port.pending[end + 1:]
            if not command:
                continue
            self.note(command)
            self.answer(port, self.lines_for(command, ['OK']))

    def control(self, line):
        req = json.loads(line)
        port = self.ports[req.get('port', 0)]
        if 'send' in req:
            port.write(req['send'].encode('latin-1'))
        if req.get('hangup'):
            port.hangup()
        if 'script' in req:
            self.script = req['script']
        sys.stdout.write('done\n')
        sys.stdout.flush()

    def run(self):
        sys.stdout.write('ready ' + ' '.join(p.name for p in self.ports) + '\n')
        sys.stdout.flush()
        stdin = sys.stdin.buffer.raw
        buffered = b''
        while True:
            fds = [p.master for p in self.ports if p.master >= 0] + [stdin.fileno()]
            ready, _, _ = select.select(fds, [], [])
            for fd in ready:
                if fd == stdin.fileno():
                    data = os.read(fd, 65536)
                    if not data:
                        return
                    buffered += data
                    while b'\n' in buffered:
                        line, buffered = buffered.split(b'\n', 1)
                        if line.strip():
                            self.control(line.decode('utf-8'))
                    continue
                port = next(p for p in self.ports if p.master == fd)
                try:
                    data = os.read(fd, 65536)
                except OSError:
                    continue
                self.received(port, data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--ports', type=int, default=1)
    parser.add_argument('--link', action='append')
    parser.add_argument('--script')
    parser.add_argument('--log')
    Modem(parser.parse_args()).run()


if __name__ == '__main__':
    main()

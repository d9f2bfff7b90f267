#!/usr/bin/env python3
"""Stand-in update server for tests: answers as the update master and the chunk hosts do.

  GET  /check.php?...           version check: XML under the PEXA root (204 with --no-software)
  POST /download_request.php    download authorisation: SLAVE_LIST naming this server's address
                                and FILE_LIST with URLs
  POST /notify.php              status notification: a 200 answer without a document
  GET  /files/NAME              a file; with "Range: bytes=A-B" a 206 answer carrying the
                                lower-case hex MD5 of its body in Content-MD5
  GET  /status/CODE             a canned answer: 204, 302, 404, 408, or an HTML error page
                                for 400, 500 and 503

HTTP/1.1 with keep-alive, so pipelined requests are answered in order. Loopback only: several
servers may share one port on 127.0.0.1, 127.0.0.2, ... (--bind).
A target in proxy form ("http://host//files/NAME" or, as a proxy forwards it, "//files/NAME")
names the same file.

Chunk-host behaviours for file answers: --rate limits the body to N bytes per second,
--close-after closes the connection after N body bytes, --no-md5 leaves out Content-MD5, and
--range-log appends "TARGET RANGE-ASKED SERVED-FIRST-LAST" for each answer, and --sent-log
"TARGET FIRST BYTES-WRITTEN" once its body is written or the client went away. --conn-log
appends "open PORT" as a connection is accepted (connections are accepted in the order they came)
and "closed PORT" once its last answer is over.

Master test modes:
  --request-log PATH   one JSON line per request: client address and port, request line, headers
  --scenario PATH      JSON object: request path -> answer name (see SCENARIOS), read at every
                       request so a test may change it between requests; a file path
                       ("/files/NAME") may name "half_range" (the first half of each asked range,
                       with headers that agree) or a status code; any path may name "hold" (answered
                       as usual once the scenario no longer names "hold" for it)
  --validation-constant TEXT   signed bodies (&vk=) are checked against it; 400 when wrong
  --silent             the backlog is kept full and nothing is accepted: connects time out
  --mute               connections are accepted and never answered

usage: update_server.py [--port N] [--port-file PATH] [--bind ADDR] [--files DIR]
                        [--tls-cert PEM --tls-key PEM] [--no-software]
                        [--rate N] [--close-after N] [--no-md5] [--range-log PATH]
                        [--sent-log PATH] [--conn-log PATH]
                        [--request-log PATH] [--scenario PATH] [--silent | --mute]
                        [--validation-constant TEXT]
"""
import argparse
import hashlib
import json
import http.server
import os
import re
import socket
import ssl
import sys
import threading
import time
import urllib.parse

CHUNK_SIZE = 307200


def xml_document(body):
    return '<?xml version="1.0" encoding="UTF-8"?>\n<PEXA>\n' + body + '</PEXA>\n'


def element(tag, text):
    return '<%s>%s</%s>' % (tag, text, tag)


def origin_path(target):
    """The path of a request target in origin or proxy form ("http://h//files/x", "//files/x")."""
    if '://' in target:
        target = target.split('://', 1)[1]
        target = target[target.find('/'):] if '/' in target else '/'
    return re.sub('^/+', '/', target)



# --- Master test modes: request log, scenarios, mute connections ---------------------------

def special_ops(*ops):
    """SPOP_LIST with SPOP_NB set to the number of entries; an entry is (type, data or None)."""
    entries = ''.join(element('SPOP', element('SPOP_TYPE', t) +
                              ('' if d is None else element('SPOP_DATA', d))) for t, d in ops)
    return element('SPOP_LIST', element('SPOP_NB', len(ops)) + entries)


def variant(**changes):
    return lambda parts: parts.update(changes)


# Version-check answers a scenario can name, each a change to the normal answer.
VERSION_VARIANTS = {
    'fileset_count_0': variant(count=0),
    'fileset_count_huge': variant(count=4000000000),
    'no_tv': variant(tv=''),
    # The description is kept with its language elements: "<EN>" and "</EN>" count.
    'description_65536': variant(description=element('EN', 'd' * (65536 - 9))),
    'description_65537': variant(description=element('EN', 'd' * (65537 - 9))),
    'long_release_parts': variant(release=tuple((t, t[0] * 15) for t in (
        'YEAR', 'MONTH', 'DAY', 'HOUR', 'MINUTE', 'SECOND'))),
    'spop_list': variant(extra=special_ops((7, 'first'), (9, 'x' * 1024))),
    'spop_without_data': variant(extra=special_ops((7, 'first'), (8, None), (9, 'third'))),
    # Every file of the set under one FILE_ID.
    'repeated_file_id_in_set': variant(file_id=1),
    # A file digest no download can match: the downloaded file fails its check.
    'wrong_checksum': variant(checksum='0' * 40),
}

# Download-authorisation answers a scenario can name.
AUTH_VARIANTS = {
    'empty_file_list': variant(files=[]),
    'no_slave_list': variant(slaves=None),
    'empty_slave_list': variant(slaves=[]),
    'repeated_file_id': variant(files=[(4, '/files/first'), (4, '/files/second'),
                                       (2, '/files/two')]),
    'slave_with_port': variant(slaves=['127.0.0.1:80']),
    'slave_100_bytes': variant(slaves=['h' * 100]),
    'url_201_bytes': variant(files=[(1, '/' + 'u' * 200)]),
    'url_with_blank': variant(files=[(1, '/files/a b')]),
    # Download hosts on other loopback addresses (stand-ins sharing this server's port).
    'three_slaves': variant(slaves=['127.0.0.2', '127.0.0.3', '127.0.0.4']),
    'slaves_150': variant(slaves=['127.0.0.%d' % (2 + i % 3) for i in range(150)]),
}

# Answers that change the normal one as it stands (its file list depends on the files offered).
AUTH_EDITS = {
    'fewer_urls': lambda parts: parts.update(files=parts['files'][:-1]),
}

# Scenario answers by name: an HTTP status with its canned page, a variant of the version-check
# or authorisation answer, or a notification confirmed with an XML document.
SCENARIOS = {str(code): ('status', code) for code in (204, 400, 404, 408, 500, 503)}
SCENARIOS.update({name: ('version', name) for name in VERSION_VARIANTS})
SCENARIOS.update({name: ('auth', name) for name in AUTH_VARIANTS})
SCENARIOS.update({name: ('auth', name) for name in AUTH_EDITS})
SCENARIOS['notify_xml'] = ('notify_xml', None)
# A chunk host that serves only the first half of each asked range, with headers that agree.
SCENARIOS['half_range'] = ('half_range', None)
# Any path: the answer waits while the scenario names "hold" for the path (at most HOLD_LIMIT
# seconds), then comes as without a scenario: a check or a download that stays running until the
# test lets it end.
SCENARIOS['hold'] = ('hold', None)
HOLD_LIMIT = 60


def signed_part(body):
    """(covered text, key) of a signed body: the key stands before "&fv" and covers what
    precedes the first item appended after signing."""
    match = re.search(r'&vk=([0-9A-F]{40})', body)
    if not match:
        return None, None
    rest = body[:match.start()] + body[match.end():]
    ends = [rest.find(item) for item in ('&spdl=', '&cktd=') if item in rest]
    return rest[:min(ends)] if ends else rest, match.group(1)


class MasterModes:
    """Mixed into the handler: logging each request and answering from the scenario file."""

    def log_request_text(self, body=None):
        if not self.server.request_log:
            return
        # The client's port too: each download connection shows as one address and port.
        entry = {'client': '%s:%d' % self.client_address[:2], 'line': self.requestline,
                 'headers': [[k, v] for k, v in self.headers.items()]}
        if body is not None:
            entry['body'] = body.decode('latin-1')
        with self.server.log_lock, open(self.server.request_log, 'a') as f:
            f.write(json.dumps(entry) + '\n')

    def scenario_name(self, path):
        """What the scenario file names for this path, or None."""
        if not self.server.scenario_file or not os.path.exists(self.server.scenario_file):
            return None
        with open(self.server.scenario_file) as f:
            return json.load(f).get(path)

    def scenario_answer(self, path, query):
        """Answers from the scenario file; False when it names nothing for this path."""
        name = self.scenario_name(path)
        if name is None:
            return False
        kind, arg = SCENARIOS[name]
        if kind == 'hold':
            # Waits, then answers as without a scenario.
            end = time.monotonic() + HOLD_LIMIT
            while self.scenario_name(path) == 'hold' and time.monotonic() < end:
                time.sleep(0.02)
            return False
        if kind == 'status':
            self.canned(arg)
        elif kind == 'version':
            self.version_check(query, arg)
        elif kind == 'auth':
            self.download_request(arg)
        elif kind == 'half_range':
            self.send_file(path[len('/files/'):], half=True)
        else:
            self.answer_xml('')
        return True

    def signature_refused(self, body):
        """With a validation constant given, a signed body must carry its right key."""
        if not self.server.validation_constant:
            return False
        covered, key = signed_part(body.decode('latin-1'))
        wanted = hashlib.sha1((covered or '').encode('latin-1') +
                              self.server.validation_constant.encode()).hexdigest().upper()
        if key == wanted:
            return False
        self.canned(400)
        return True

    def handle(self):
        if not self.server.mute:
            super().handle()
            return
        # Read whatever comes and never answer, until the client hangs up.
        while self.rfile.read1(4096):
            pass


def serve_silent(address, port, port_file):
    """Listens with a full backlog and never accepts, so every further connect times out."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(0)
    fillers = []
    for _ in range(4):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex(listener.getsockname())
        fillers.append(s)
    time.sleep(0.2)  # let the fillers' handshakes land in the queue
    write_port_file(port_file, listener.getsockname()[1])
    threading.Event().wait()

# ---------------------------------------------------------------------------------------------


class UpdateHandler(MasterModes, http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    server_version = 'StandIn/1.0'

    def log_message(self, fmt, *args):
        pass  # keep test output quiet

    def finish(self):
        try:
            super().finish()
        finally:
            self.server.log_connection('closed', self.client_address)

    # Files offered, in name order: (id, name, path).
    def offered_files(self):
        names = sorted(os.listdir(self.server.files_dir)) if self.server.files_dir else []
        return [(i + 1, n, os.path.join(self.server.files_dir, n)) for i, n in enumerate(names)]

    def answer(self, code, body=b'', headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def answer_xml(self, body):
        self.answer(200, xml_document(body).encode(), [('Content-Type', 'text/xml')])

    def version_check(self, query, variant=None):
        if self.server.no_software:
            self.answer(204)
            return
        files = self.offered_files()
        parts = {'count': len(files), 'description': element('EN', 'Test release'),
                 'tv': element('TV', self.server.to_version), 'extra': '', 'file_id': None,
                 'checksum': None,
                 'release': (('YEAR', '2026'), ('MONTH', '01'), ('DAY', '31'), ('HOUR', '23'),
                             ('MINUTE', '59'), ('SECOND', '07'), ('TIMEZONE', '+0000'),
                             ('PUBLISHER', 'test'))}
        if variant:
            VERSION_VARIANTS[variant](parts)
        entries = ''
        for index, (file_id, name, path) in enumerate(files):
            size = os.path.getsize(path)
            sha1 = file_sha1(path)
            entries += element('FILE', element('FILE_ID', parts['file_id'] or file_id) +
                               element('INDEX', index) +
                               element('FILENAME', name) + element('SIZE', size) +
                               element('NB_CHUNK', (size + CHUNK_SIZE - 1) // CHUNK_SIZE) +
                               element('FILE_VERSION', '2.0') +
                               element('CHECKSUM', parts['checksum'] or sha1))
        release = ''.join(element(t, v) for t, v in parts['release'])
        version = element('VERSION', element('TYPE', query.get('mode', ['2'])[0]) +
                          parts['tv'] + element('FV', query.get('fv', ['1.0'])[0]) +
                          element('SVN', '1') + element('RELEASE_INFO', release))
        self.answer_xml(element('FILESET_COUNT', parts['count']) +
                        element('DESCRIPTION', parts['description']) + version +
                        element('FW_ID', 1) + element('FILE_LIST', entries) + parts['extra'])

    def download_request(self, variant=None):
        # Hosts only: the library connects to them on its download-host port.
        parts = {'slaves': [self.server.server_address[0]],
                 'files': [(i, '/files/' + n) for i, n, _ in self.offered_files()]}
        if variant:
            (AUTH_VARIANTS.get(variant) or AUTH_EDITS[variant])(parts)
        slaves = ('' if parts['slaves'] is None else
                  element('SLAVE_LIST', ''.join(element('SLAVE', h) for h in parts['slaves'])))
        files = element('FILE_LIST', ''.join(
            element('FILE', element('FILE_ID', i) + element('DOWNLOAD_URL', url))
            for i, url in parts['files']))
        self.answer_xml(slaves + files)

    def send_file(self, name, half=False):
        path = os.path.join(self.server.files_dir or '', os.path.basename(name))
        if not self.server.files_dir or not os.path.isfile(path):
            self.answer(404)
            return
        match = re.fullmatch(r'bytes=(\d+)-(\d+)', self.headers.get('Range', ''))
        if not match:
            with open(path, 'rb') as f:
                self.answer(200, f.read(), [('Content-Type', 'application/octet-stream')])
            return
        # Only the range is read: the served files may be large.
        size = os.path.getsize(path)
        first, last = int(match.group(1)), min(int(match.group(2)), size - 1)
        if half:
            last = first + (last - first + 1) // 2 - 1
        with open(path, 'rb') as f:
            f.seek(first)
            body = f.read(max(0, last + 1 - first))
        self.log_served_range('%d-%d' % (first, last))
        headers = [('Content-Range', 'bytes %d-%d/%d' % (first, last, size))]
        if not self.server.no_md5:
            headers.append(('Content-MD5', hashlib.md5(body).hexdigest()))
        self.send_response(206)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        sent = 0
        try:
            sent = self.write_chunk_body(body)
        finally:
            self.log_sent(first, sent)

    # Chunk-host behaviours: the served range in a log, a rate limit, a close mid-body.
    def log_served_range(self, served):
        if not self.server.range_log:
            return
        with open(self.server.range_log, 'a') as f:
            f.write('%s %s %s\n' % (self.path, self.headers.get('Range', '-'), served))

    def write_chunk_body(self, body):
        limit = self.server.close_after
        cut = limit is not None and limit < len(body)
        if cut:
            body = body[:limit]
        rate = self.server.rate
        step = max(1, rate // 20) if rate else max(1, len(body))
        sent = 0
        for at in range(0, len(body), step):
            try:
                self.wfile.write(body[at:at + step])
                self.wfile.flush()
            except OSError:  # the client went away mid-body
                self.close_connection = True
                return sent
            sent += len(body[at:at + step])
            if rate:
                time.sleep(step / rate)
        if cut:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
        return sent

    def log_sent(self, first, sent):
        """The body bytes written for one answer (once written or broken off)."""
        if not self.server.sent_log:
            return
        with open(self.server.sent_log, 'a') as f:
            f.write('%s %d %d\n' % (self.path, first, sent))

    def canned(self, code):
        if code in (400, 500, 503):
            page = ('<HTML><BODY>error %d</BODY></HTML>' % code).encode()
            self.answer(code, page, [('Content-Type', 'text/html')])
        elif code == 302:
            self.answer(302, b'', [('Location', '/elsewhere')])
        else:
            self.answer(code)

    def do_GET(self):
        self.log_request_text()
        url = urllib.parse.urlsplit(origin_path(self.path))
        if self.scenario_answer(url.path, urllib.parse.parse_qs(url.query)):
            pass
        elif url.path == '/check.php':
            self.version_check(urllib.parse.parse_qs(url.query))
        elif url.path.startswith('/files/'):
            self.send_file(url.path[len('/files/'):])
        elif url.path.startswith('/status/') and url.path[8:].isdigit():
            self.canned(int(url.path[8:]))
        else:
            self.answer(404)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        self.log_request_text(body)
        path = urllib.parse.urlsplit(self.path).path
        if path not in ('/download_request.php', '/notify.php'):
            self.answer(404)
        elif self.signature_refused(body) or self.scenario_answer(path, {}):
            pass
        elif path == '/download_request.php':
            self.download_request()
        else:
            self.answer(200)  # a notification is confirmed without a document


def file_sha1(path, cache={}):
    """The file's SHA-1, computed again only when the file changed (large files are offered)."""
    st = os.stat(path)
    key = (path, st.st_size, st.st_mtime_ns)
    if key not in cache:
        digest = hashlib.sha1()
        with open(path, 'rb') as f:
            for block in iter(lambda: f.read(1 << 20), b''):
                digest.update(block)
        cache[key] = digest.hexdigest()
    return cache[key]


class UpdateServer(http.server.ThreadingHTTPServer):
    conn_log = None

    # On the accepting thread: a connection's opening is logged before any later one's.
    def process_request(self, request, client_address):
        self.log_connection('open', client_address)
        super().process_request(request, client_address)

    def log_connection(self, what, client_address):
        if self.conn_log:
            with self.log_lock, open(self.conn_log, 'a') as f:
                f.write('%s %d\n' % (what, client_address[1]))


def write_port_file(port_file, port):
    if port_file:
        with open(port_file + '.tmp', 'w') as f:
            f.write(str(port))
        os.rename(port_file + '.tmp', port_file)


def main():
    parser = argparse.ArgumentParser(description='Stand-in update server (loopback only).')
    parser.add_argument('--port', type=int, default=0, help='port; 0 picks a free one')
    parser.add_argument('--port-file', help='write the port here once listening')
    parser.add_argument('--files', help='directory of the files offered for download')
    parser.add_argument('--tls-cert', help='serve HTTPS with this certificate (PEM)')
    parser.add_argument('--tls-key', help='private key of the certificate (PEM)')
    parser.add_argument('--no-software', action='store_true', help='answer checks with 204')
    parser.add_argument('--rate', type=int, default=0, help='file body bytes per second')
    parser.add_argument('--close-after', type=int, help='close after N body bytes of a file')
    parser.add_argument('--no-md5', action='store_true', help='206 answers without Content-MD5')
    parser.add_argument('--range-log', help='append the asked and served range of each answer')
    parser.add_argument('--sent-log', help='append the body bytes written for each answer')
    parser.add_argument('--conn-log', help='append each connection\'s opening and closing')
    parser.add_argument('--bind', default='127.0.0.1', help='loopback address to listen on')
    parser.add_argument('--request-log', help='append one JSON line per request here')
    parser.add_argument('--scenario', help='JSON file: request path -> answer name')
    parser.add_argument('--validation-constant', help='check the &vk= key of signed bodies')
    parser.add_argument('--to-version', default='2.0', help='the version a check offers (TV)')
    modes = parser.add_mutually_exclusive_group()
    modes.add_argument('--silent', action='store_true', help='never accept: connects time out')
    modes.add_argument('--mute', action='store_true', help='accept and never answer')
    args = parser.parse_args()
    if not args.bind.startswith('127.'):
        parser.error('--bind takes a loopback address')
    if args.silent:
        serve_silent(args.bind, args.port, args.port_file)
        return 0

    UpdateServer.allow_reuse_address = True
    server = UpdateServer((args.bind, args.port), UpdateHandler)
    server.daemon_threads = True
    server.files_dir = args.files
    server.no_software = args.no_software
    server.rate = args.rate
    server.close_after = args.close_after
    server.no_md5 = args.no_md5
    server.range_log = args.range_log
    server.sent_log = args.sent_log
    server.conn_log = args.conn_log
    server.request_log = args.request_log
    server.scenario_file = args.scenario
    server.mute = args.mute
    server.validation_constant = args.validation_constant
    server.to_version = args.to_version
    server.log_lock = threading.Lock()
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        # The handshake on the connection's own thread: the accepting thread takes (and logs)
        # connections in order, even one that never completes a handshake.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    write_port_file(args.port_file, server.server_address[1])
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == '__main__':
    sys.exit(main())

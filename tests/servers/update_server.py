#!/usr/bin/env python3
"""Stand-in update server for tests: answers as the update master and the chunk hosts do.

  GET  /check.php?...           version check: XML under the PEXA root (204 with --no-software)
  POST /download_request.php    download authorisation: SLAVE_LIST and FILE_LIST with URLs
  POST /notify.php              status notification: an empty PEXA document
  GET  /files/NAME              a file; with "Range: bytes=A-B" a 206 answer carrying the
                                lower-case hex MD5 of its body in Content-MD5
  GET  /status/CODE             a canned answer: 204, 302, 404, 408, or an HTML error page
                                for 400, 500 and 503

HTTP/1.1 with keep-alive, so pipelined requests are answered in order. Loopback only.
A target in proxy form ("http://host//files/NAME" or, as a proxy forwards it, "//files/NAME")
names the same file.

Chunk-host behaviours for file answers: --rate limits the body to N bytes per second,
--close-after closes the connection after N body bytes, --no-md5 leaves out Content-MD5, and
--range-log appends "TARGET RANGE-ASKED SERVED-FIRST-LAST" for each answer.

usage: update_server.py [--port N] [--port-file PATH] [--files DIR]
                        [--tls-cert PEM --tls-key PEM] [--no-software]
                        [--rate N] [--close-after N] [--no-md5] [--range-log PATH]
"""
import argparse
import hashlib
import http.server
import os
import re
import socket
import ssl
import sys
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


class UpdateHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    server_version = 'StandIn/1.0'

    def log_message(self, fmt, *args):
        pass  # keep test output quiet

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

    def version_check(self, query):
        if self.server.no_software:
            self.answer(204)
            return
        files = self.offered_files()
        entries = ''
        for index, (file_id, name, path) in enumerate(files):
            size = os.path.getsize(path)
            with open(path, 'rb') as f:
                sha1 = hashlib.sha1(f.read()).hexdigest()
            entries += element('FILE', element('FILE_ID', file_id) + element('INDEX', index) +
                               element('FILENAME', name) + element('SIZE', size) +
                               element('NB_CHUNK', (size + CHUNK_SIZE - 1) // CHUNK_SIZE) +
                               element('FILE_VERSION', '2.0') + element('CHECKSUM', sha1))
        release = ''.join(element(t, v) for t, v in (
            ('YEAR', '2026'), ('MONTH', '01'), ('DAY', '31'), ('HOUR', '23'), ('MINUTE', '59'),
            ('SECOND', '07'), ('TIMEZONE', '+0000'), ('PUBLISHER', 'test')))
        version = element('VERSION', element('TYPE', query.get('mode', ['2'])[0]) +
                          element('TV', '2.0') + element('FV', query.get('fv', ['1.0'])[0]) +
                          element('SVN', '1') + element('RELEASE_INFO', release))
        self.answer_xml(element('FILESET_COUNT', len(files)) +
                        element('DESCRIPTION', element('EN', 'Test release')) + version +
                        element('FW_ID', 1) + element('FILE_LIST', entries))

    def download_request(self):
        host = '%s:%d' % self.server.server_address[:2]
        slaves = element('SLAVE_LIST', element('SLAVE', host))
        files = element('FILE_LIST', ''.join(
            element('FILE', element('FILE_ID', i) + element('DOWNLOAD_URL', '/files/' + n))
            for i, n, _ in self.offered_files()))
        self.answer_xml(slaves + files)

    def send_file(self, name):
        path = os.path.join(self.server.files_dir or '', os.path.basename(name))
        if not self.server.files_dir or not os.path.isfile(path):
            self.answer(404)
            return
        with open(path, 'rb') as f:
            data = f.read()
        match = re.fullmatch(r'bytes=(\d+)-(\d+)', self.headers.get('Range', ''))
        if not match:
            self.answer(200, data, [('Content-Type', 'application/octet-stream')])
            return
        first, last = int(match.group(1)), min(int(match.group(2)), len(data) - 1)
        body = data[first:last + 1]
        self.log_served_range('%d-%d' % (first, last))
        headers = [('Content-Range', 'bytes %d-%d/%d' % (first, last, len(data)))]
        if not self.server.no_md5:
            headers.append(('Content-MD5', hashlib.md5(body).hexdigest()))
        self.send_response(206)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.write_chunk_body(body)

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
        for at in range(0, len(body), step):
            self.wfile.write(body[at:at + step])
            self.wfile.flush()
            if rate:
                time.sleep(step / rate)
        if cut:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)

    def canned(self, code):
        if code in (400, 500, 503):
            page = ('<HTML><BODY>error %d</BODY></HTML>' % code).encode()
            self.answer(code, page, [('Content-Type', 'text/html')])
        elif code == 302:
            self.answer(302, b'', [('Location', '/elsewhere')])
        else:
            self.answer(code)

    def do_GET(self):
        url = urllib.parse.urlsplit(origin_path(self.path))
        if url.path == '/check.php':
            self.version_check(urllib.parse.parse_qs(url.query))
        elif url.path.startswith('/files/'):
            self.send_file(url.path[len('/files/'):])
        elif url.path.startswith('/status/') and url.path[8:].isdigit():
            self.canned(int(url.path[8:]))
        else:
            self.answer(404)

    def do_POST(self):
        self.rfile.read(int(self.headers.get('Content-Length', '0')))
        if self.path == '/download_request.php':
            self.download_request()
        elif self.path == '/notify.php':
            self.answer_xml('')
        else:
            self.answer(404)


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
    args = parser.parse_args()

    server = http.server.ThreadingHTTPServer(('127.0.0.1', args.port), UpdateHandler)
    server.daemon_threads = True
    server.files_dir = args.files
    server.no_software = args.no_software
    server.rate = args.rate
    server.close_after = args.close_after
    server.no_md5 = args.no_md5
    server.range_log = args.range_log
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    if args.port_file:
        with open(args.port_file + '.tmp', 'w') as f:
            f.write(str(server.server_address[1]))
        os.rename(args.port_file + '.tmp', args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == '__main__':
    sys.exit(main())

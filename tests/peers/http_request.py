"""Reading of HTTP requests, shared by the scripted HTTP peers."""
import socket


def read_request(conn):
    """The request's header and, with a Content-Length, its body; what came before a time-out
    of the socket or the client's close."""
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            part = conn.recv(4096)
            if not part:
                return data
            data += part
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                try:
                    length = int(line.split(b":", 1)[1].strip())
                except ValueError:
                    length = 0
        while len(body) < length:
            part = conn.recv(4096)
            if not part:
                break
            body += part
            data += part
    except socket.timeout:
        pass
    return data


def request_path(request):
    """The path of the request target, without its query (an absolute target, as a proxy gets
    it, without its scheme and host)."""
    line = request.split(b"\r\n", 1)[0].decode("latin-1")
    parts = line.split(" ")
    target = parts[1] if len(parts) > 1 else ""
    if "//" in target:
        target = "/" + target.split("//", 1)[1].partition("/")[2]
    return target.split("?", 1)[0]

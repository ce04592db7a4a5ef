// frennik's connection: one TLS session at a time with the client certificate and key of the
// credentials file, the server verified against the file's certification authorities and its
// host name. Without TLS (a session opened with UseTls false) the same calls speak plain TCP.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Every wait of the session (connect, handshake, each read and write) lasts at most this long:
// 30 seconds, or less when VELK_FRENNIK_WAIT_MS asks for less (test suites). The handshake and
// each answer end, however often the server re-arms these waits, at twice this
// (ExchangeLimitMs).
int SessionTimeoutMs();

// The program's folder (of the running executable, not of this library) + Name.
std::string ModuleRelativePath(std::string_view Name);

// Opens the session to Host:Port, over TLS or (for the fuzzing harness) plain TCP: the socket,
// or -1 when the libraries, the context, the connection or the handshake failed (nothing left
// open).
int SockConnect(const char *Host, uint16_t Port, bool UseTls);
// Sends Length bytes: Length, or -1.
int TlsSend(const char *Text, int Length);
// Reads one answer into Buffer, leaving a byte of Size spare, until a read brings less than the
// room left or the room is used up; a wait that runs out, or the answer's overall limit, ends
// the reading. The byte count, or -1.
int TlsReceive(char *Buffer, int Size);
// Ends the session and frees everything it held. Harmless when none is open.
void TlsClose();

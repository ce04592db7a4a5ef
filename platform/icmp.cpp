/*
 * Sends ICMP echo requests and waits for their replies over Linux sockets, returning the results
 * in the caller's buffer as an ICMP_ECHO_REPLY header followed by the reply data. IcmpCreateFile
 * opens an unprivileged datagram ICMP socket or a raw one, as the VELK_ICMP environment variable
 * allows, and IcmpCloseHandle releases it. IcmpSendEcho stamps each request with the port's
 * identifier and a process-wide sequence number. It then polls until a deadline, matching packets
 * with ParseRaw or ParseDatagram and datagram errors through the socket's error queue. Name and
 * address lookups go through getaddrinfo and getnameinfo.
 */
#include "platform/icmp.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clock.h"
#include "platform/winsock.h"

// Returned by IcmpCreateFile; the caller owns it and must pass it to IcmpCloseHandle, which closes
// fd.
struct IcmpPort {
  int fd = -1;
  bool raw = false;
  uint16_t id = 0;  // raw sockets only; the kernel picks it for datagram sockets
};

namespace {

// Shared by every port and thread; fetch_add hands each request its own number, wrapping from
// 65535 back to 0.
std::atomic<uint16_t> g_sequence{1};
std::atomic<uint16_t> g_ids{0};

// "unavailable" disables ICMP, "raw" skips the datagram socket, "datagram" forbids the raw
// fallback, and any other value tries datagram first, then raw.
const char *Mode() {
  const char *m = std::getenv("VELK_ICMP");
  return m ? m : "";
}

// One's-complement sum of big-endian 16-bit words, with an odd last byte padded by zero, folded
// and complemented. It is returned in network order, so a memcpy into the packet stores the right
// bytes. Over a packet whose checksum is correct the result is 0: a sum of 0x1FFFE folds to 0xFFFE
// + 1 = 0xFFFF, which complements to 0.
uint16_t Checksum(const uint8_t *p, size_t n) {
  uint32_t sum = 0;
  for (; n > 1; p += 2, n -= 2) sum += static_cast<uint32_t>(p[0] << 8 | p[1]);
  if (n) sum += static_cast<uint32_t>(p[0] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return htons(static_cast<uint16_t>(~sum));
}

// A destination-unreachable code not listed here counts as host unreachable.
uint32_t StatusOfError(uint8_t type, uint8_t code) {
  switch (type) {
    case ICMP_DEST_UNREACH:
      switch (code) {
        case ICMP_NET_UNREACH:
          return kIpDestNetUnreachable;
        case ICMP_PROT_UNREACH:
          return kIpDestProtUnreachable;
        case ICMP_PORT_UNREACH:
          return kIpDestPortUnreachable;
        case ICMP_FRAG_NEEDED:
          return kIpPacketTooBig;
        default:
          return kIpDestHostUnreachable;
      }
    case ICMP_TIME_EXCEEDED:
      return code == ICMP_EXC_FRAGTIME ? kIpTtlExpiredReassem : kIpTtlExpiredTransit;
    case ICMP_PARAMETERPROB:
      return kIpParamProblem;
    case ICMP_SOURCE_QUENCH:
      return kIpSourceQuench;
    default:
      return kIpGeneralFailure;
  }
}

// The four types whose body quotes the packet that caused them.
bool IsErrorType(uint8_t type) {
  return type == ICMP_DEST_UNREACH || type == ICMP_TIME_EXCEEDED || type == ICMP_PARAMETERPROB ||
         type == ICMP_SOURCE_QUENCH;
}

using Reply = IcmpPacketReading;

uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// A raw socket sees every ICMP packet of the host: take only the echo reply to our request, or
// an error whose quoted packet is our request.
bool ParseRaw(const uint8_t *p, size_t n, uint16_t id, uint16_t seq, uint32_t dest, Reply &r) {
  // Reset first, so a false return leaves no fields from an earlier packet.
  r = Reply{};
  if (n < 20) return false;
  // The low nibble counts 32-bit words: a first byte of 0x45 means version 4 with a 20-byte
  // header.
  size_t ihl = (p[0] & 0x0F) * 4u;
  if ((p[0] >> 4) != 4 || ihl < 20 || n < ihl + 8) return false;
  uint32_t from;
  std::memcpy(&from, p + 12, 4);
  const uint8_t *icmp = p + ihl;
  size_t len = n - ihl;
  if (Checksum(icmp, len) != 0) return false;
  if (icmp[0] == ICMP_ECHOREPLY) {
    if (Get16(icmp + 4) != id || Get16(icmp + 6) != seq) return false;
    r.Address = from;
    r.Status = kIpSuccess;
    // Offset from the start of the received buffer, past the IP and ICMP headers.
    r.DataOffset = ihl + 8;
    r.DataSize = len - 8;
    return true;
  }
  if (!IsErrorType(icmp[0])) return false;
  // After the 8-byte ICMP header comes the original IP header plus at least 8 bytes of our echo
  // request.
  const uint8_t *inner = icmp + 8;
  size_t innerLen = len - 8;
  if (innerLen < 20) return false;
  size_t innerIhl = (inner[0] & 0x0F) * 4u;
  if (innerIhl < 20 || innerLen < innerIhl + 8 || inner[9] != IPPROTO_ICMP) return false;
  uint32_t innerDest;
  std::memcpy(&innerDest, inner + 16, 4);
  const uint8_t *quoted = inner + innerIhl;
  // An error carries no data: DataSize stays 0 from the reset.
  if (innerDest != dest || quoted[0] != ICMP_ECHO || Get16(quoted + 4) != id || Get16(quoted + 6) != seq)
    return false;
  r.Address = from;
  r.Status = StatusOfError(icmp[0], icmp[1]);
  return true;
}

// A datagram socket receives only replies to its own identifier, without the IP header.
bool ParseDatagram(const uint8_t *p, size_t n, uint16_t seq, uint32_t from, Reply &r) {
  // The identifier is not checked, since the kernel delivers only this socket's replies.
  r = Reply{};
  if (n < 8 || p[0] != ICMP_ECHOREPLY || Get16(p + 6) != seq) return false;
  r.Address = from;
  r.Status = kIpSuccess;
  r.DataOffset = 8;
  r.DataSize = n - 8;
  return true;
}

// Errors reported for a datagram socket arrive on its error queue (IP_RECVERR).
// Returns 1 with r filled for an ICMP error about our request, 0 for nothing of ours, -1 for a
// local failure.
int ReadErrorQueue(int fd, uint16_t seq, Reply &r) {
  uint8_t payload[576];
  alignas(cmsghdr) uint8_t control[512];
  sockaddr_in peer{};
  iovec iov{payload, sizeof payload};
  msghdr msg{};
  msg.msg_name = &peer;
  msg.msg_namelen = sizeof peer;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n = recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
  if (n < 0) return 0;
  for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
    sock_extended_err ee;
    std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
    if (ee.ee_origin != SO_EE_ORIGIN_ICMP) return -1;
    // The payload is our own request, so bytes 6–7 hold its sequence; a payload under 8 bytes is
    // taken without that check.
    if (n >= 8 && Get16(payload + 6) != seq) return 0;
    sockaddr_in offender;
    // The offender's address is stored just after the extended error in the control data.
    std::memcpy(&offender, SO_EE_OFFENDER(reinterpret_cast<sock_extended_err *>(CMSG_DATA(c))),
                sizeof offender);
    r.Address = offender.sin_addr.s_addr;
    r.Status = StatusOfError(ee.ee_type, ee.ee_code);
    return 1;
  }
  return 0;
}

int OpenDatagram() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) return -1;
  int on = 1;
  // Makes ICMP errors arrive on the error queue that ReadErrorQueue reads.
  setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
  return fd;
}

int OpenRaw() { return socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP); }

}  // namespace

bool IcmpReadRawPacket(const uint8_t *Packet, size_t Size, uint16_t Id, uint16_t Seq, uint32_t Destination,
                       IcmpPacketReading &Out) {
  return ParseRaw(Packet, Size, Id, Seq, Destination, Out);
}

bool IcmpReadDatagramPacket(const uint8_t *Packet, size_t Size, uint16_t Seq, uint32_t From,
                            IcmpPacketReading &Out) {
  return ParseDatagram(Packet, Size, Seq, From, Out);
}

bool IcmpAvailable() { return std::strcmp(Mode(), "unavailable") != 0; }

IcmpPort *IcmpCreateFile() {
  if (!IcmpAvailable()) return nullptr;
  const char *mode = Mode();
  int fd = -1;
  bool raw = false;
  if (std::strcmp(mode, "raw") != 0) fd = OpenDatagram();
  if (fd < 0 && std::strcmp(mode, "datagram") != 0) {
    fd = OpenRaw();
    raw = true;
  }
  if (fd < 0) return nullptr;
  auto *port = new IcmpPort;
  port->fd = fd;
  port->raw = raw;
  // For example, pid 1000 (0x3E8) on the second port: 0x3E8 ^ (1 << 10) = 0x7E8, then truncated to
  // 16 bits.
  port->id = static_cast<uint16_t>(getpid() ^ (g_ids.fetch_add(1) << 10));
  return port;
}

void IcmpCloseHandle(IcmpPort *Port) {
  if (!Port) return;
  close(Port->fd);
  delete Port;
}

uint32_t IcmpSendEcho(IcmpPort *Port, uint32_t Destination, const void *RequestData, uint16_t RequestSize,
                      const IP_OPTION_INFORMATION *RequestOptions, void *ReplyBuffer, uint32_t ReplySize,
                      uint32_t Timeout) {
  // Returns 1 with a reply written, or 0 on any failure or timeout; the buffer must hold at least
  // the reply header.
  if (!Port || !ReplyBuffer || ReplySize < sizeof(ICMP_ECHO_REPLY) || RequestSize > 65000) return 0;
  // Linux takes 0.0.0.0 as this machine and answers; the system's echo refuses it as a destination.
  if (Destination == 0) return 0;
  // The TTL stays set on the socket for later calls on this port.
  if (RequestOptions) {
    int ttl = RequestOptions->Ttl;
    setsockopt(Port->fd, SOL_IP, IP_TTL, &ttl, sizeof ttl);
  }
  uint16_t seq = g_sequence.fetch_add(1);
  std::vector<uint8_t> packet(8 + RequestSize);
  packet[0] = ICMP_ECHO;
  packet[4] = static_cast<uint8_t>(Port->id >> 8);
  packet[5] = static_cast<uint8_t>(Port->id);
  packet[6] = static_cast<uint8_t>(seq >> 8);
  packet[7] = static_cast<uint8_t>(seq);
  if (RequestSize) std::memcpy(packet.data() + 8, RequestData, RequestSize);
  // Computed while bytes 2–3 are still zero from the vector's initialisation.
  uint16_t sum = Checksum(packet.data(), packet.size());
  std::memcpy(packet.data() + 2, &sum, 2);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = Destination;
  // Taken before sendto, so RoundTripTime includes the send.
  uint64_t start = MonotonicMs();
  if (sendto(Port->fd, packet.data(), packet.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to),
             sizeof to) < 0)
    return 0;

  // With a Timeout of 0 the loop ends at once, and the call returns 0 even when a reply is on its
  // way.
  uint64_t deadline = start + Timeout;
  std::vector<uint8_t> buf(65536);
  Reply r;
  bool got = false;
  while (!got) {
    uint64_t now = MonotonicMs();
    if (now >= deadline) break;
    pollfd pfd{Port->fd, POLLIN, 0};
    // After EINTR the loop recomputes the remaining time before polling again.
    int pr = poll(&pfd, 1, static_cast<int>(deadline - now));
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) break;
    if (pfd.revents & POLLERR) {
      int e = Port->raw ? 0 : ReadErrorQueue(Port->fd, seq, r);
      if (e < 0) return 0;
      if (e > 0) {
        got = true;
        break;
      }
      // Reading SO_ERROR clears the pending error so that poll stops reporting POLLERR for it.
      if (Port->raw) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(Port->fd, SOL_SOCKET, SO_ERROR, &err, &len);
      }
    }
    if (!(pfd.revents & POLLIN)) continue;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = recvfrom(Port->fd, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from),
                         &fromLen);
    if (n < 0) continue;
    // A packet that is not ours leaves got false, and waiting goes on until the deadline.
    got = Port->raw ? ParseRaw(buf.data(), static_cast<size_t>(n), Port->id, seq, Destination, r)
                    : ParseDatagram(buf.data(), static_cast<size_t>(n), seq, from.sin_addr.s_addr, r);
  }
  if (!got) return 0;

  auto *reply = static_cast<ICMP_ECHO_REPLY *>(ReplyBuffer);
  std::memset(reply, 0, sizeof *reply);
  reply->Address = r.Address;
  reply->Status = r.Status;
  reply->RoundTripTime = static_cast<uint32_t>(MonotonicMs() - start);
  // Data is truncated to the room after the header: with ReplySize equal to the header size plus
  // 32 and a 56-byte reply, 32 bytes are copied.
  size_t room = ReplySize - sizeof(ICMP_ECHO_REPLY);
  size_t copy = r.DataSize < room ? r.DataSize : room;
  if (copy)
    std::memcpy(static_cast<uint8_t *>(ReplyBuffer) + sizeof(ICMP_ECHO_REPLY), buf.data() + r.DataOffset,
                copy);
  reply->DataSize = static_cast<uint16_t>(copy);
  // An offset from the start of ReplyBuffer, not a pointer.
  reply->Data = sizeof(ICMP_ECHO_REPLY);
  // Echoes the requested TTL, not the one the reply came with.
  if (RequestOptions) reply->Options.Ttl = RequestOptions->Ttl;
  return 1;
}

// INADDR_NONE both for a null text and for one inet_addr cannot parse.
uint32_t IcmpInetAddr(const char *Text) { return Text ? inet_addr(Text) : INADDR_NONE; }

int IcmpGetHostByName(const char *Name, uint32_t &Addr, std::string &OfficialName) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_RAW;
  hints.ai_flags = AI_CANONNAME;
  addrinfo *list = nullptr;
  // The SOCK_RAW hint yields one entry per address instead of one for each socket type.
  int rc = getaddrinfo(Name ? Name : "", nullptr, &hints, &list);
  // Resolver failures come back as the code WsaErrorFromResolver maps them to; 0 means success.
  if (rc != 0) return WsaErrorFromResolver(rc, errno);
  if (!list) {
    // Found, but without an address: the caller sends nothing.
    Addr = 0xFFFFFFFFu;
    OfficialName = Name ? Name : "";
    return 0;
  }
  // Only the first address is used.
  Addr = reinterpret_cast<const sockaddr_in *>(list->ai_addr)->sin_addr.s_addr;
  OfficialName = list->ai_canonname ? list->ai_canonname : (Name ? Name : "");
  freeaddrinfo(list);
  return 0;
}

bool IcmpGetHostByAddr(uint32_t Addr, std::string &Name) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = Addr;
  char host[NI_MAXHOST];
  // With NI_NAMEREQD an address without a name fails instead of coming back as numeric text.
  if (getnameinfo(reinterpret_cast<sockaddr *>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD) !=
      0)
    return false;
  Name = host;
  return true;
}

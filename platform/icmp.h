// ICMP echo. An ICMP datagram socket when the system allows one (net.ipv4.ping_group_range),
// else a raw ICMP socket, else none. VELK_ICMP=unavailable makes the facility absent;
// VELK_ICMP=datagram or VELK_ICMP=raw allows only that kind of socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Status of one reply (the values of the IP_STATUS codes).
constexpr uint32_t kIpSuccess = 0;
constexpr uint32_t kIpDestNetUnreachable = 11002;
constexpr uint32_t kIpDestHostUnreachable = 11003;
constexpr uint32_t kIpDestProtUnreachable = 11004;
constexpr uint32_t kIpDestPortUnreachable = 11005;
constexpr uint32_t kIpPacketTooBig = 11009;
constexpr uint32_t kIpTtlExpiredTransit = 11013;
constexpr uint32_t kIpTtlExpiredReassem = 11014;
constexpr uint32_t kIpParamProblem = 11015;
constexpr uint32_t kIpSourceQuench = 11016;
constexpr uint32_t kIpGeneralFailure = 11050;

struct IP_OPTION_INFORMATION {
  uint8_t Ttl;
  uint8_t Tos;
  uint8_t Flags;
  uint8_t OptionsSize;
  uint32_t OptionsData;  // unused: no IP options are sent
};

// One reply at the start of the caller's reply block; the echoed data follow it in the block.
struct ICMP_ECHO_REPLY {
  uint32_t Address;        // the answering address, network order
  uint32_t Status;         // kIpSuccess for an echo reply, else the error the reply carried
  uint32_t RoundTripTime;  // milliseconds
  uint16_t DataSize;
  uint16_t Reserved;
  uint32_t Data;  // offset of the echoed data within the reply block
  IP_OPTION_INFORMATION Options;
};
static_assert(sizeof(ICMP_ECHO_REPLY) == 28);

struct IcmpPort;  // one open ICMP endpoint

// One received packet read: the answering address, the status and where the echoed data lie.
struct IcmpPacketReading {
  uint32_t Address = 0;
  uint32_t Status = kIpSuccess;
  size_t DataOffset = 0;
  size_t DataSize = 0;
};
// A packet from a raw socket (IP header first): true when it is the echo reply to the request
// Id/Seq sent to Destination, or an ICMP error that quotes that request.
bool IcmpReadRawPacket(const uint8_t *Packet, size_t Size, uint16_t Id, uint16_t Seq, uint32_t Destination,
                       IcmpPacketReading &Out);
// A packet from a datagram socket (ICMP header first, the kernel matched the identifier).
bool IcmpReadDatagramPacket(const uint8_t *Packet, size_t Size, uint16_t Seq, uint32_t From,
                            IcmpPacketReading &Out);

// False while the facility is absent (checked anew on every call).
bool IcmpAvailable();
// nullptr when no ICMP socket can be opened.
IcmpPort *IcmpCreateFile();
void IcmpCloseHandle(IcmpPort *Port);
// Sends one echo request to Destination (network order) and waits up to Timeout ms for its
// reply or for an ICMP error about it. Returns the number of replies placed in ReplyBuffer
// (0 or 1); an error reply counts as a reply with its Status set, as the system's API does.
// 0.0.0.0 is not a destination: nothing is sent and no reply counted.
uint32_t IcmpSendEcho(IcmpPort *Port, uint32_t Destination, const void *RequestData, uint16_t RequestSize,
                      const IP_OPTION_INFORMATION *RequestOptions, void *ReplyBuffer, uint32_t ReplySize,
                      uint32_t Timeout);

// The lookups a ping makes; they run no pump hook.
// Dotted IPv4 text (as inet_addr reads it) to an address in network order; 0xFFFFFFFF when the
// text is not one.
uint32_t IcmpInetAddr(const char *Text);
// First IPv4 address and official name of a host. 0, or a WinSock error number (11001-11004).
int IcmpGetHostByName(const char *Name, uint32_t &Addr, std::string &OfficialName);
// The official name of an address; false when the reverse lookup finds none.
bool IcmpGetHostByAddr(uint32_t Addr, std::string &Name);

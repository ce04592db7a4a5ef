/*
 * Pings one host once and returns a code with a line of text. The codes are 0 answered, 1 timeout
 * or non-echo reply, 2 Winsock not started, 3 no ICMP, 4 unknown host, or the name lookup's own
 * error. A dotted address is used as given. A name is resolved and, where possible, replaced by
 * its reverse name. The echo reply lands in a static block and is copied into a local record.
 */
#include "engine/icmp.h"

#include <cstring>

#include "engine/misc.h"
#include "platform/icmp.h"
#include "platform/winsock.h"

namespace {

constexpr uint32_t kInaddrNone = 0xFFFFFFFFu;
constexpr uint16_t kDataSize = 16;
constexpr uint32_t kReplySize = 44;  // the reply record and the 16 echoed bytes
constexpr uint32_t kTimeoutMs = 1000;

// The reply block lives from the first echo to the end of the program.
alignas(ICMP_ECHO_REPLY) uint8_t g_replyBlock[kReplySize];

// The address stays in network byte order, and its bytes go to IPToStr in memory order.
std::string AddressText(uint32_t addrNet) { return IPToStr(reinterpret_cast<const uint8_t *>(&addrNet)); }

}  // namespace

int32_t Ping(const std::string &Host, std::string &Text) {
  Text.clear();
  if (WSAStartup() != 0) return 2;
  int32_t result = 0;
  IcmpPort *port = IcmpAvailable() ? IcmpCreateFile() : nullptr;
  if (!port) result = 3;

  std::string name;
  std::string addressText;
  uint32_t address = IcmpInetAddr(Host.c_str());
  // IcmpInetAddr yields kInaddrNone for text that is no dotted address, which then goes to name
  // lookup.
  if (address == kInaddrNone) {
    std::string official;
    int error = IcmpGetHostByName(Host.c_str(), address, official);
    if (error == 0) {
      name = official;
      addressText = AddressText(address);
      std::string reverse;
      if (IcmpGetHostByAddr(address, reverse)) name = reverse;
    } else {
      result = error;
    }
  } else {
    addressText = AddressText(address);
  }

  // A lookup error replaces code 3, so the ICMP message appears only when the host resolved or was
  // given as an address.
  if (result == 3) {
    Text = "ICMP not support.";
  } else if (result != 0) {
    Text = name + " [" + addressText + "] Error.";
  } else if (address == kInaddrNone) {
    Text = name + " Unknown.";
    result = 4;
  } else {
    uint8_t data[kDataSize];
    std::memset(data, 0xAA, sizeof data);
    IP_OPTION_INFORMATION options{};
    options.Ttl = 64;
    std::memset(g_replyBlock, 0, sizeof g_replyBlock);
    uint32_t replies =
        IcmpSendEcho(port, address, data, kDataSize, &options, g_replyBlock, kReplySize, kTimeoutMs);
    ICMP_ECHO_REPLY reply;
    std::memcpy(&reply, g_replyBlock, sizeof reply);
    // Only an echo reply is an answer: an unreachable or time-exceeded report says the host
    // did not answer.
    if (replies != 0 && reply.Status == kIpSuccess) {
      Text = name + " [" + AddressText(reply.Address) + "] " + std::to_string(reply.RoundTripTime) + "ms";
      result = 0;
    } else {
      Text = name + " [" + addressText + "] Timeout.";
      result = 1;
    }
  }
  IcmpCloseHandle(port);
  WSACleanup();
  return result;
}

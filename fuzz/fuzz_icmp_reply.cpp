// Packets read from ICMP sockets: any bytes from the network.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/icmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t *packet = data + 1;
  size_t n = size - 1;
  IcmpPacketReading r;
  // The low bit of the first byte picks the raw or the datagram reader; the rest is the packet.
  bool ok = (data[0] & 1) ? IcmpReadRawPacket(packet, n, 0x1234, 1, htonl(0x7F000001), r)
                          : IcmpReadDatagramPacket(packet, n, 1, htonl(0x7F000001), r);
  // The span must fit inside the packet; DataOffset is checked first so that n - DataOffset cannot
  // wrap.
  if (ok && (r.DataOffset > n || r.DataSize > n - r.DataOffset)) std::abort();
  return 0;
}

// Network interface and IPv4 address tables in the row layouts the engine reads.
// Real backend: if_nameindex + SIOCGIFHWADDR for the type, getifaddrs for the addresses.
// VELK_IPHELPER=unavailable makes the facility absent; VELK_FAKE_ADAPTERS=<file> reads both
// tables from a file (format in platform/README.md) so PPP and SLIP rows can be had in tests.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kIfTypeOther = 1;
constexpr uint32_t kIfTypeEthernet = 6;
constexpr uint32_t kIfTypePpp = 23;
constexpr uint32_t kIfTypeLoopback = 24;
constexpr uint32_t kIfTypeSlip = 28;

constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorInsufficientBuffer = 122;

struct MIB_IFROW {
  uint16_t wszName[256];
  uint32_t dwIndex;
  uint32_t dwType;
  uint32_t dwMtu;
  uint32_t dwSpeed;
  uint32_t dwPhysAddrLen;
  uint8_t bPhysAddr[8];
  uint32_t dwAdminStatus;
  uint32_t dwOperStatus;
  uint32_t dwLastChange;
  uint32_t dwInOctets;
  uint32_t dwInUcastPkts;
  uint32_t dwInNUcastPkts;
  uint32_t dwInDiscards;
  uint32_t dwInErrors;
  uint32_t dwInUnknownProtos;
  uint32_t dwOutOctets;
  uint32_t dwOutUcastPkts;
  uint32_t dwOutNUcastPkts;
  uint32_t dwOutDiscards;
  uint32_t dwOutErrors;
  uint32_t dwOutQLen;
  uint32_t dwDescrLen;  // bytes of bDescr including its NUL
  uint8_t bDescr[256];
};
static_assert(sizeof(MIB_IFROW) == 860);
static_assert(offsetof(MIB_IFROW, dwIndex) == 512);
static_assert(offsetof(MIB_IFROW, dwDescrLen) == 600);

struct MIB_IFTABLE {
  uint32_t dwNumEntries;
  MIB_IFROW table[1];
};
static_assert(offsetof(MIB_IFTABLE, table) == 4);

struct MIB_IPADDRROW {
  uint32_t dwAddr;  // network order
  uint32_t dwIndex;
  uint32_t dwMask;  // network order
  uint32_t dwBCastAddr;
  uint32_t dwReasmSize;
  uint16_t unused1;
  uint16_t wType;
};
static_assert(sizeof(MIB_IPADDRROW) == 24);

struct MIB_IPADDRTABLE {
  uint32_t dwNumEntries;
  MIB_IPADDRROW table[1];
};
static_assert(offsetof(MIB_IPADDRTABLE, table) == 4);

// Room in bytes for a table of n rows.
constexpr uint32_t IfTableSize(uint32_t n) { return 4 + n * sizeof(MIB_IFROW); }
constexpr uint32_t IpAddrTableSize(uint32_t n) { return 4 + n * sizeof(MIB_IPADDRROW); }

// False while the facility is absent (checked anew on every call).
bool IpHelperAvailable();

// Fill Table (Size bytes of room). 0 on success; kErrorInsufficientBuffer with *Size set to the
// room needed when the rows do not fit; another Windows error code when the tables cannot be
// read. Order sorts the rows by interface index (else they come in the system's order).
uint32_t GetIfTable(MIB_IFTABLE *Table, uint32_t *Size, bool Order);
uint32_t GetIpAddrTable(MIB_IPADDRTABLE *Table, uint32_t *Size, bool Order);

// Inside the remote-access layer: what its backends (the simulated phone book in ras.cpp, pppd
// in ras_pppd.cpp) share. Nothing outside platform/, its tests and fuzz targets includes this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ras.h"

namespace ras_backend {

constexpr uint32_t kPortAlreadyOpen = 602;
constexpr uint32_t kCannotOpenPhonebook = 621;
constexpr uint32_t kPortNotAvailable = 633;

// Copies s into dst (room bytes, NUL included), cut to fit.
void CopyText(char *dst, size_t room, const std::string &s);
// Overwrites a secret before the string lets go of it.
void Wipe(std::string &s);
// RasGetErrorStringA of both backends: the text of a remote-access error number.
uint32_t ErrorString(uint32_t code, char *buf, uint32_t size);

}  // namespace ras_backend

// The pppd backend: peers of the peers folder, dialled with `pppd call`.
// Whether pppd and the peers folder are there (else errno is set).
bool PppAvailable();
// One of the seven exports by name; nullptr for other names.
void *PppGetProcAddress(const char *name);
// Stops watching the links this process dialled; the links themselves stay up.
void PppReset();
// pppd's per-link pid file: the pid on the first line, the interface on the second once the
// link has one (else ifname is empty). False when the first line is no pid.
bool PppParsePidFile(std::string_view text, int &pid, std::string &ifname);
// The error number the notifier gets when pppd ends with this wait status before the link is up.
uint32_t PppExitError(int waitStatus);

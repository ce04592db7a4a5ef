// Remote access (dial-up): records, function types and the library that supplies them.
// The library is pppd (its peers are the phone book) when pppd and its peers folder are there,
// or a simulated phone book when VELK_RAS_PHONEBOOK names one (platform/README.md says both);
// otherwise it is absent. Either calls the dial notifier from a thread of its own, as the
// system's does.
#pragma once

#include <cstddef>
#include <cstdint>

using HRASCONN = uint32_t;

enum RASCONNSTATE : uint32_t {
  RASCS_OpenPort = 0,
  RASCS_PortOpened,
  RASCS_ConnectDevice,
  RASCS_DeviceConnected,
  RASCS_AllDevicesConnected,
  RASCS_Authenticate,
  RASCS_AuthNotify,
  RASCS_AuthRetry,
  RASCS_AuthCallback,
  RASCS_AuthChangePassword,
  RASCS_AuthProject,
  RASCS_AuthLinkSpeed,
  RASCS_AuthAck,
  RASCS_ReAuthenticate,
  RASCS_Authenticated,
  RASCS_PrepareForCallback,
  RASCS_WaitForModemReset,
  RASCS_WaitForCallback,
  RASCS_Projected,
  RASCS_StartAuthentication,
  RASCS_CallbackComplete,
  RASCS_LogonNetwork,
  RASCS_Interactive = 0x1000,
  RASCS_RetryAuthentication,
  RASCS_CallbackSetByCaller,
  RASCS_PasswordExpired,
  RASCS_Connected = 0x2000,
  RASCS_Disconnected,
};

constexpr uint32_t kWmRasDialEvent = 0xCCCD;
constexpr uint32_t kRasErrorInvalidHandle = 6;
constexpr uint32_t kRasErrorInvalidParameter = 87;
constexpr uint32_t kRasErrorBufferTooSmall = 603;
constexpr uint32_t kRasErrorCannotFindPhonebookEntry = 623;
constexpr uint32_t kRasErrorInvalidSize = 632;
constexpr uint32_t kRasErrorAuthenticationFailure = 691;

struct RASENTRYNAMEA {
  uint32_t dwSize;
  char szEntryName[257];
};
static_assert(sizeof(RASENTRYNAMEA) == 264);

struct RASCONNA {
  uint32_t dwSize;
  HRASCONN hrasconn;
  char szEntryName[257];
  char szDeviceType[17];
  char szDeviceName[129];
};
static_assert(sizeof(RASCONNA) == 412);
static_assert(offsetof(RASCONNA, szEntryName) == 8);

struct RASDIALPARAMSA {
  uint32_t dwSize;
  char szEntryName[257];
  char szPhoneNumber[129];
  char szCallbackNumber[129];
  char szUserName[257];
  char szPassword[257];
  char szDomain[16];
};
static_assert(sizeof(RASDIALPARAMSA) == 1052);
static_assert(offsetof(RASDIALPARAMSA, szUserName) == 519);
static_assert(offsetof(RASDIALPARAMSA, szPassword) == 776);

struct RASCONNSTATUSA {
  uint32_t dwSize;
  RASCONNSTATE rasconnstate;
  uint32_t dwError;
  char szDeviceType[17];
  char szDeviceName[129];
};
static_assert(sizeof(RASCONNSTATUSA) == 160);

// The dial notifier (notifier type 0).
using RASDIALFUNC = void (*)(uint32_t unMsg, RASCONNSTATE rasconnstate, uint32_t dwError);

// The library's exports, by these names.
using RasDialAProc = uint32_t (*)(void *lpRasDialExtensions, const char *lpszPhonebook,
                                  RASDIALPARAMSA *lpRasDialParams, uint32_t dwNotifierType,
                                  RASDIALFUNC lpvNotifier, HRASCONN *lphRasConn);
using RasEnumConnectionsAProc = uint32_t (*)(RASCONNA *lprasconn, uint32_t *lpcb, uint32_t *lpcConnections);
using RasEnumEntriesAProc = uint32_t (*)(const char *reserved, const char *lpszPhonebook,
                                         RASENTRYNAMEA *lprasentryname, uint32_t *lpcb, uint32_t *lpcEntries);
using RasGetConnectStatusAProc = uint32_t (*)(HRASCONN hrasconn, RASCONNSTATUSA *lprasconnstatus);
using RasGetErrorStringAProc = uint32_t (*)(uint32_t uErrorValue, char *lpszErrorString, uint32_t cBufSize);
using RasHangUpAProc = uint32_t (*)(HRASCONN hrasconn);
using RasGetEntryDialParamsAProc = uint32_t (*)(const char *lpszPhonebook, RASDIALPARAMSA *lprasdialparams,
                                                int *lpfPassword);

// Loads the library: false while it is absent (then errno says why). Loading again is harmless.
bool RasLoadLibrary();
// An export by name; nullptr when the library is not loaded or has no such export.
void *RasGetProcAddress(const char *Name);
// Ends every simulated dial and forgets the simulation's state, so the next load reads the
// phone book anew; stops watching pppd dials without hanging them up. Called at program end
// and by tests.
void RasFreeLibrary();

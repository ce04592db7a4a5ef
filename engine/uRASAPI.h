// Remote access bound at run time: the library is loaded on first use (a failed load is tried
// again on the next call) and each function is resolved by name on first use. A function that
// cannot be had makes its wrapper return 1 without touching the caller's buffers.
#pragma once

#include "platform/ras.h"

uint32_t RasDialA(void *lpRasDialExtensions, const char *lpszPhonebook, RASDIALPARAMSA *lpRasDialParams,
                  uint32_t dwNotifierType, RASDIALFUNC lpvNotifier, HRASCONN *lphRasConn);
uint32_t RasEnumConnectionsA(RASCONNA *lprasconn, uint32_t *lpcb, uint32_t *lpcConnections);
uint32_t RasEnumEntriesA(const char *reserved, const char *lpszPhonebook, RASENTRYNAMEA *lprasentryname,
                         uint32_t *lpcb, uint32_t *lpcEntries);
uint32_t RasGetConnectStatusA(HRASCONN hrasconn, RASCONNSTATUSA *lprasconnstatus);
uint32_t RasGetErrorStringA(uint32_t uErrorValue, char *lpszErrorString, uint32_t cBufSize);
uint32_t RasHangUpA(HRASCONN hrasconn);
uint32_t RasGetEntryDialParamsA(const char *lpszPhonebook, RASDIALPARAMSA *lprasdialparams, int *lpfPassword);

// Frees the library (program end).
void UnloadRasApi();

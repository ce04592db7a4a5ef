// frennik's binding of the OpenSSL libraries, loaded by name for each connection so that an
// update that never runs pays nothing for them. VELK_OPENSSL_SSL and VELK_OPENSSL_CRYPTO name
// other library files, as for the program's own TLS requests.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdint>

struct TOpenSsl {
  void *Ssl = nullptr;
  void *Crypto = nullptr;
  int (*InitSsl)(uint64_t, const OPENSSL_INIT_SETTINGS *) = nullptr;
  const SSL_METHOD *(*ClientMethod)() = nullptr;
  SSL_CTX *(*CtxNew)(const SSL_METHOD *) = nullptr;
  void (*CtxFree)(SSL_CTX *) = nullptr;
  void (*CtxSetVerify)(SSL_CTX *, int, SSL_verify_cb) = nullptr;
  uint64_t (*CtxSetOptions)(SSL_CTX *, uint64_t) = nullptr;
  int (*CtxUseCertificateFile)(SSL_CTX *, const char *, int) = nullptr;
  void (*CtxSetPasswdCb)(SSL_CTX *, pem_password_cb *) = nullptr;
  void (*CtxSetPasswdUserdata)(SSL_CTX *, void *) = nullptr;
  int (*CtxUsePrivateKeyFile)(SSL_CTX *, const char *, int) = nullptr;
  int (*CtxCheckPrivateKey)(const SSL_CTX *) = nullptr;
  int (*CtxLoadVerifyLocations)(SSL_CTX *, const char *, const char *) = nullptr;
  SSL *(*SslNew)(SSL_CTX *) = nullptr;
  void (*SslFree)(SSL *) = nullptr;
  void (*SetBio)(SSL *, BIO *, BIO *) = nullptr;
  long (*Ctrl)(SSL *, int, long, void *) = nullptr;
  int (*Set1Host)(SSL *, const char *) = nullptr;
  X509_VERIFY_PARAM *(*Get0Param)(SSL *) = nullptr;
  int (*Connect)(SSL *) = nullptr;
  int (*GetError)(const SSL *, int) = nullptr;
  int (*Read)(SSL *, void *, int) = nullptr;
  int (*Write)(SSL *, const void *, int) = nullptr;
  int (*Shutdown)(SSL *) = nullptr;
  long (*GetVerifyResult)(const SSL *) = nullptr;
  BIO *(*BioNewSocket)(int, int) = nullptr;
  int (*RandLoadFile)(const char *, long) = nullptr;
  int (*ParamSet1IpAsc)(X509_VERIFY_PARAM *, const char *) = nullptr;
  void (*ErrClearError)() = nullptr;
};

// Loads both libraries and binds every function; false (nothing left loaded) when one is missing.
bool LoadOpenSsl(TOpenSsl &Api);
// Unloads what LoadOpenSsl loaded and forgets the functions.
void UnloadOpenSsl(TOpenSsl &Api);

/*
 * Loads libssl and libcrypto at run time with dlopen and fills a TOpenSsl table with the functions
 * the session calls, each looked up by name with dlsym. LoadOpenSsl first clears whatever the
 * table still holds, then opens both libraries and binds every symbol. Any missing library or
 * symbol unloads everything, so a failed load leaves the table all null.
 */
#include "plugins/frennik/OpenSSL.h"

#include <dlfcn.h>

#include <cstdlib>

namespace {

// An unset or empty variable gives the default library name.
const char *LibraryName(const char *Variable, const char *Fallback) {
  const char *v = std::getenv(Variable);
  return v && *v ? v : Fallback;
}

template <typename F>
bool Bind(void *Lib, F &Fn, const char *Name) {
  // A failed lookup stores null, so no earlier pointer survives in Fn.
  Fn = reinterpret_cast<F>(dlsym(Lib, Name));
  return Fn != nullptr;
}

// The && chain stops at the first missing symbol, leaving later pointers unbound; the caller's
// UnloadOpenSsl then resets them all.
bool BindAll(TOpenSsl &a) {
  void *s = a.Ssl, *c = a.Crypto;
  return Bind(s, a.InitSsl, "OPENSSL_init_ssl") && Bind(s, a.ClientMethod, "TLS_client_method") &&
         Bind(s, a.CtxNew, "SSL_CTX_new") && Bind(s, a.CtxFree, "SSL_CTX_free") &&
         Bind(s, a.CtxSetVerify, "SSL_CTX_set_verify") && Bind(s, a.CtxSetOptions, "SSL_CTX_set_options") &&
         Bind(s, a.CtxUseCertificateFile, "SSL_CTX_use_certificate_file") &&
         Bind(s, a.CtxSetPasswdCb, "SSL_CTX_set_default_passwd_cb") &&
         Bind(s, a.CtxSetPasswdUserdata, "SSL_CTX_set_default_passwd_cb_userdata") &&
         Bind(s, a.CtxUsePrivateKeyFile, "SSL_CTX_use_PrivateKey_file") &&
         Bind(s, a.CtxCheckPrivateKey, "SSL_CTX_check_private_key") &&
         Bind(s, a.CtxLoadVerifyLocations, "SSL_CTX_load_verify_locations") && Bind(s, a.SslNew, "SSL_new") &&
         Bind(s, a.SslFree, "SSL_free") && Bind(s, a.SetBio, "SSL_set_bio") && Bind(s, a.Ctrl, "SSL_ctrl") &&
         Bind(s, a.Set1Host, "SSL_set1_host") && Bind(s, a.Get0Param, "SSL_get0_param") &&
         Bind(s, a.Connect, "SSL_connect") && Bind(s, a.GetError, "SSL_get_error") &&
         Bind(s, a.Read, "SSL_read") && Bind(s, a.Write, "SSL_write") &&
         Bind(s, a.Shutdown, "SSL_shutdown") && Bind(s, a.GetVerifyResult, "SSL_get_verify_result") &&
         Bind(c, a.BioNewSocket, "BIO_new_socket") && Bind(c, a.RandLoadFile, "RAND_load_file") &&
         Bind(c, a.ParamSet1IpAsc, "X509_VERIFY_PARAM_set1_ip_asc") &&
         Bind(c, a.ErrClearError, "ERR_clear_error");
}

}  // namespace

bool LoadOpenSsl(TOpenSsl &Api) {
  UnloadOpenSsl(Api);
  // RTLD_NOW resolves every symbol at open, so a broken library fails here rather than later.
  Api.Ssl = dlopen(LibraryName("VELK_OPENSSL_SSL", "libssl.so.3"), RTLD_NOW | RTLD_LOCAL);
  Api.Crypto = dlopen(LibraryName("VELK_OPENSSL_CRYPTO", "libcrypto.so.3"), RTLD_NOW | RTLD_LOCAL);
  if (Api.Ssl && Api.Crypto && BindAll(Api)) return true;
  UnloadOpenSsl(Api);
  return false;
}

void UnloadOpenSsl(TOpenSsl &Api) {
  if (Api.Ssl) dlclose(Api.Ssl);
  if (Api.Crypto) dlclose(Api.Crypto);
  // Resetting nulls both handles, so a second call closes nothing twice.
  Api = TOpenSsl{};
}

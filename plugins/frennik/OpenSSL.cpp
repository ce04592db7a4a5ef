#include "plugins/frennik/OpenSSL.h"

#include "engine/sockcmd.h"

namespace {

bool BindAll(TOpenSsl &a) {
  void *s = a.Ssl, *c = a.Crypto;
  return BindSymbol(s, a.InitSsl, "OPENSSL_init_ssl") && BindSymbol(s, a.ClientMethod, "TLS_client_method") &&
         BindSymbol(s, a.CtxNew, "SSL_CTX_new") && BindSymbol(s, a.CtxFree, "SSL_CTX_free") &&
         BindSymbol(s, a.CtxSetVerify, "SSL_CTX_set_verify") &&
         BindSymbol(s, a.CtxSetOptions, "SSL_CTX_set_options") &&
         BindSymbol(s, a.CtxUseCertificateFile, "SSL_CTX_use_certificate_file") &&
         BindSymbol(s, a.CtxSetPasswdCb, "SSL_CTX_set_default_passwd_cb") &&
         BindSymbol(s, a.CtxSetPasswdUserdata, "SSL_CTX_set_default_passwd_cb_userdata") &&
         BindSymbol(s, a.CtxUsePrivateKeyFile, "SSL_CTX_use_PrivateKey_file") &&
         BindSymbol(s, a.CtxCheckPrivateKey, "SSL_CTX_check_private_key") &&
         BindSymbol(s, a.CtxLoadVerifyLocations, "SSL_CTX_load_verify_locations") &&
         BindSymbol(s, a.SslNew, "SSL_new") && BindSymbol(s, a.SslFree, "SSL_free") &&
         BindSymbol(s, a.SetBio, "SSL_set_bio") && BindSymbol(s, a.Ctrl, "SSL_ctrl") &&
         BindSymbol(s, a.Set1Host, "SSL_set1_host") && BindSymbol(s, a.Get0Param, "SSL_get0_param") &&
         BindSymbol(s, a.Connect, "SSL_connect") && BindSymbol(s, a.GetError, "SSL_get_error") &&
         BindSymbol(s, a.Read, "SSL_read") && BindSymbol(s, a.Write, "SSL_write") &&
         BindSymbol(s, a.Shutdown, "SSL_shutdown") &&
         BindSymbol(s, a.GetVerifyResult, "SSL_get_verify_result") &&
         BindSymbol(c, a.BioNewSocket, "BIO_new_socket") && BindSymbol(c, a.RandLoadFile, "RAND_load_file") &&
         BindSymbol(c, a.ParamSet1IpAsc, "X509_VERIFY_PARAM_set1_ip_asc") &&
         BindSymbol(c, a.ErrClearError, "ERR_clear_error");
}

}  // namespace

bool LoadOpenSsl(TOpenSsl &Api) {
  UnloadOpenSsl(Api);
  if (OpenOpenSslLibraries(Api.Ssl, Api.Crypto) && BindAll(Api)) return true;
  UnloadOpenSsl(Api);
  return false;
}

void UnloadOpenSsl(TOpenSsl &Api) {
  CloseOpenSslLibraries(Api.Ssl, Api.Crypto);
  Api = TOpenSsl{};
}

// The parts of libcurl that the HTTP client and the mail sender use, loaded at the first
// transfer. libcurl brings some thirty libraries of its own (TLS, Kerberos, LDAP, SSH, IDN); a
// start maps none of them and looks up none of their symbols before it answers its first
// request. Safe from any thread.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace fennix::http {

struct CurlLib {
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
};

// The functions, loaded and set up for the process (curl_global_init) on the first call;
// nullptr when libcurl or one of its functions is missing, and then curl_missing() says so.
const CurlLib* curl_lib();
// What the user reads when curl_lib() is nullptr.
std::string curl_missing();

struct CurlEasyDeleter {
  void operator()(CURL* c) const { curl_lib()->easy_cleanup(c); }
};
struct CurlListDeleter {
  void operator()(curl_slist* l) const { curl_lib()->slist_free_all(l); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

}  // namespace fennix::http

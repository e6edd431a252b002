#pragma once
// libcurl's global state and owners for its handles, for both stores.

#include <curl/curl.h>

#include <memory>

namespace salvenda::remote {

// libcurl's global state, made once for the whole program.
inline void initializeCurl()
{
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

struct EasyCloser {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCloser>;

struct ListFreer {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, ListFreer>;

}  // namespace salvenda::remote

#include "bridge/origin.hpp"

#include <gtest/gtest.h>

using kelvo::bridge::is_app_origin_url;

TEST(AppOrigin, OnlyTheExactOriginIsOurs)
{
    for (const char* url : { "app://localhost", "app://localhost/", "app://localhost/index.html",
             "app://localhost/music/manifest.json", "app://localhost?x=1", "app://localhost#top" }) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(is_app_origin_url(url));
    }
    // The blob address contains the origin but does not start with it.
    for (const char* url : { "", "about:blank", "about:srcdoc", "app://localhost.evil.example/",
             "app://localhost:8080/", "app://localhost@evil.example/", "app://localhostx/", "app://Localhost/",
             "APP://localhost/", "app:/localhost/", "app:localhost", "http://localhost/", "https://localhost/",
             "http://127.0.0.1:8787/", "file:///home/user/index.html", "data:text/html,<p>x</p>",
             "blob:app://localhost/1234", "javascript:alert(1)", " app://localhost/" }) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(is_app_origin_url(url));
    }
}

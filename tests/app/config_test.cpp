#include "app/config.hpp"

#include <gtest/gtest.h>

using namespace kelvo::app;

TEST(AppConfig, IdentityAndWindow)
{
    auto context = create_app_context();
    EXPECT_EQ(context.identity.identifier, "com.tarvine.kelvoplay");
    EXPECT_EQ(context.identity.product_name, "KELVO PLAY");
    EXPECT_EQ(context.identity.version, "0.2.9");
    EXPECT_EQ(context.window.label, "main");
    EXPECT_EQ(context.window.title, "KELVO PLAY — Tarvine");
    EXPECT_EQ(context.window.width, 900);
    EXPECT_EQ(context.window.height, 620);
    EXPECT_EQ(context.window.min_width, 640);
    EXPECT_EQ(context.window.min_height, 440);
    EXPECT_FALSE(context.window.decorations);
    EXPECT_TRUE(context.window.centred);
}

TEST(AppConfig, PolicyNamesTheAssetServerExactly)
{
    EXPECT_EQ(content_security_policy("http://127.0.0.1:40123", { "'sha256-abc='" }),
        "default-src 'self'; "
        "connect-src 'self' https: http://127.0.0.1:8787; "
        "media-src 'self' http://127.0.0.1:8787 https: http://127.0.0.1:40123 blob:; "
        "style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: http://127.0.0.1:40123 blob:; "
        "script-src 'self' 'sha256-abc='");
}

TEST(AppConfig, PermissionSet)
{
    auto context = create_app_context();
    for (const char* allowed : { "plugin:dialog|open", "plugin:dialog|save", "plugin:app|version" }) {
        SCOPED_TRACE(allowed);
        EXPECT_TRUE(is_plugin_operation(allowed));
        EXPECT_TRUE(is_permitted(context, allowed));
    }
    for (const char* refused : { "plugin:dialog|message", "plugin:dialog|ask", "plugin:shell|open", "plugin:fs|read",
             "plugin:dialog|OPEN", "plugin:dialog|open " }) {
        SCOPED_TRACE(refused);
        EXPECT_TRUE(is_plugin_operation(refused));
        EXPECT_FALSE(is_permitted(context, refused));
    }
    EXPECT_FALSE(is_plugin_operation("import_tracks"));
    EXPECT_EQ(not_allowed_text("plugin:dialog|message"), "Command plugin:dialog|message not allowed by ACL");
}

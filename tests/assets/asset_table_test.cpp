/*
 * Checks asset lookup, decompression and type mapping, first against a small table made in memory
 * and then against the one built into the program. FakeTable compresses known text with Brotli,
 * find_asset picks a row for a request path, and decompress has to give the original text back.
 * The embedded table is compared with the files under KELVO_DIST_DIR, so that folder must hold the
 * same files the table was built from.
 */
#include "assets/asset_table.hpp"
#include "assets/embedded_assets.hpp"
#include "assets/media_types.hpp"

#include <brotli/encode.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using namespace kelvo::assets;

namespace {

// Binary mode keeps every byte as it is on disk, which the exact comparison with decompressed rows
// needs. A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<unsigned char> compress(const std::string& text)
{
    // The buffer has to hold the worst case, because the one-shot encoder fails when its output
    // does not fit.
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // Goes in as the capacity of the buffer and comes back as the number of bytes written, so the
    // vector is cut to it afterwards.
    size_t size = out.size();
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a function that returns a vector.
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// A small table shaped like the real one, with two rows that only the fallbacks reach.
class FakeTable {
public:
    FakeTable()
    {
        // Each content contains its own path, so text taken from the wrong row can be told apart.
        for (const char* path : { "/about.html", "/assets/index-Ab12.css", "/assets/index-Ab12.js", "/docs/index.html",
                 "/index.html", "/music/manifest.json" })
            add(path, std::string("content of ") + path);
    }
    std::span<const AssetRow> rows() const { return m_rows; }

private:
    void add(std::string path, std::string content)
    {
        auto& stored = m_storage.emplace_back(std::move(path), compress(content));
        // The path parameter has been moved from by now, so the row is built from the stored pair.
        // The size is that of the text before compression.
        m_rows.push_back({ stored.first, stored.second, content.size() });
    }
    // Room is reserved before the first add, so up to 16 entries go in without the vector moving
    // the earlier ones. Rows are built from these entries, and a reallocation would invalidate
    // anything that refers into them. Raise the number before adding more than 16 paths.
    std::vector<std::pair<std::string, std::vector<unsigned char>>> m_storage { [] {
        std::vector<std::pair<std::string, std::vector<unsigned char>>> storage;
        storage.reserve(16);
        return storage;
    }() };
    std::vector<AssetRow> m_rows;
};

} // namespace

TEST(AssetLookup, FindsRowsAndFallsBackToThePage)
{
    FakeTable table;
    struct Case {
        const char* request;
        const char* row;
    };
    // An exact path wins; otherwise "/about" is found as "/about.html" and "/docs" as
    // "/docs/index.html". Matching is case-sensitive and a trailing slash is not dropped, so
    // "/Music/manifest.json" and "/docs/" both end at the page.
    const Case cases[] = {
        { "", "/index.html" },
        { "/", "/index.html" },
        { "/index.html", "/index.html" },
        { "/music/manifest.json", "/music/manifest.json" },
        { "/assets/index-Ab12.js", "/assets/index-Ab12.js" },
        { "/about", "/about.html" },
        { "/docs", "/docs/index.html" },
        { "/index", "/index.html" },
        // Not in the table: answered with the page, never an error.
        { "/assets/index-Old9.js", "/index.html" },
        { "/music/Night Drive 320.mp3", "/index.html" },
        { "/Music/manifest.json", "/index.html" },
        { "/music/manifest.json/", "/index.html" },
        { "/docs/", "/index.html" },
        { "/nowhere/at/all", "/index.html" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        const AssetRow* row = find_asset(table.rows(), c.request);
        // Fatal, since the next line dereferences the row. It ends the whole test, so later cases
        // do not run.
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->path, c.row);
        auto content = decompress(*row);
        ASSERT_TRUE(content.ok());
        EXPECT_EQ(*content, std::string("content of ") + c.row);
    }
}

TEST(AssetLookup, ContentTypesFollowTheExtension)
{
    EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(content_type_for("/assets/index-Ab12.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type_for("/assets/index-Ab12.css"), "text/css; charset=utf-8");
    EXPECT_EQ(content_type_for("/music/manifest.json"), "application/json");
    // Audio has no type of its own here, whereas media_type_for gives "audio/mpeg" for the same
    // extension.
    EXPECT_EQ(content_type_for("/music/a.mp3"), "application/octet-stream");
}

TEST(AssetLookup, DamagedRowIsAnErrorNotGarbage)
{
    const unsigned char junk[] = { 0xff, 0x00, 0x13, 0x37 };
    // The row claims 100 bytes of content, but its four bytes of data do not decompress to that.
    AssetRow row { "/index.html", junk, 100 };
    EXPECT_FALSE(decompress(row).ok());
}

TEST(MediaTypes, ByExtensionInAnyCase)
{
    EXPECT_EQ(media_type_for("/a/Song 320.mp3"), "audio/mpeg");
    EXPECT_EQ(media_type_for("/a/SONG.MP3"), "audio/mpeg");
    EXPECT_EQ(media_type_for("/a/b.flac"), "audio/flac");
    // The only dot is in the folder name, so it must not be taken for the start of an extension.
    EXPECT_EQ(media_type_for("/a.b/noext"), "application/octet-stream");
}

// Every row of the table built into the program is exactly a file of dist/, and every file of dist/ is a row.
TEST(EmbeddedTable, RoundTripsEveryFileOfDist)
{
    fs::path dist = KELVO_DIST_DIR;
    // Keys are written like row paths: a leading slash, then the path relative to dist with
    // forward slashes.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (entry.is_regular_file())
            files["/" + fs::relative(entry.path(), dist).generic_string()] = read_file(entry.path());
    }
    auto rows = embedded_asset_rows();
    // With equal counts, finding a file for each row also shows that no file lacks a row, given
    // that row paths are distinct.
    ASSERT_EQ(rows.size(), files.size());
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.path));
        auto file = files.find(std::string(row.path));
        ASSERT_NE(file, files.end());
        auto content = decompress(row);
        ASSERT_TRUE(content.ok());
        EXPECT_EQ(*content, file->second);
        // Compression has to pay off, except for tiny files, where the format's overhead may
        // outweigh the gain. A 10-byte file may take up to 63 bytes, a 5000-byte file at most
        // 4999.
        EXPECT_LT(row.compressed.size(), std::max<size_t>(file->second.size(), 64));
    }
    EXPECT_EQ(std::string(embedded_catalogue_text()), files.at("/music/manifest.json"));
}

TEST(EmbeddedTable, HoldsThePageSkeletonWithoutInlineScript)
{
    const AssetRow* page = find_asset(embedded_asset_rows(), "/");
    ASSERT_NE(page, nullptr);
    auto html = decompress(*page);
    ASSERT_TRUE(html.ok());
    EXPECT_NE(html->find("<html lang=\"ru\">"), std::string::npos);
    EXPECT_NE(html->find("<title>KELVO PLAY — Tarvine</title>"), std::string::npos);
    EXPECT_NE(html->find("<div id=\"root\"></div>"), std::string::npos);
    EXPECT_TRUE(page_inline_script_hashes().empty());
    EXPECT_TRUE(bridge_script_hash().starts_with("'sha256-"));
    // A SHA-256 digest is 32 bytes, which Base64 writes as 44 characters with padding. With the 9
    // characters of prefix and quotes the total is 53.
    EXPECT_EQ(bridge_script_hash().size(), std::string("'sha256-'").size() + 44);
}

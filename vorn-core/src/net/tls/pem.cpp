#include "vorn-core/src/net/tls/pem.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <array>
#include <memory>

#include "vorn-core/src/net/tls/socket.hpp"

namespace vorn::core::net::tls {

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct OpensslFree {
    void operator()(void* p) const { OPENSSL_free(p); }
};

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kTail = "-----";
// OpenSSL reads a PEM text in pieces of at most 254 bytes, so a longer line
// is not one line to it; such texts are left to it.
constexpr std::size_t kLongestLine = 200;

// The line without what OpenSSL's reader strips from its end: every byte up
// to a space, and (its bytes being signed) every byte from 0x80.
std::string_view strip_end(std::string_view line) {
    while (!line.empty() && static_cast<signed char>(line.back()) <= ' ') line.remove_suffix(1);
    return line;
}

// The value of each base64 character, -1 for every other byte.
constexpr std::array<std::int8_t, 256> kBase64 = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}();

// The bytes of base64 text without line breaks: groups of four characters,
// '=' padding only at the very end; nothing for anything else.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    std::vector<std::uint8_t> out(text.size() / 4 * 3);
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::uint8_t* to = out.data();
    for (std::size_t i = 0; i < text.size(); i += 4, to += 3) {
        bool last = i + 4 == text.size();
        // Padding stands for zero bits.
        auto value = [&](std::size_t j) -> std::int32_t {
            return last && j >= 4 - padding ? 0 : kBase64[in[i + j]];
        };
        std::int32_t a = value(0), b = value(1), c = value(2), d = value(3);
        if ((a | b | c | d) < 0) return std::nullopt;
        std::uint32_t group = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
        to[0] = static_cast<std::uint8_t>(group >> 16);
        to[1] = static_cast<std::uint8_t>(group >> 8);
        to[2] = static_cast<std::uint8_t>(group);
    }
    out.resize(out.size() - padding);
    return out;
}

}  // namespace

Result<std::vector<PemSection>, std::string> pem_sections(std::span<const std::uint8_t> bytes) {
    std::vector<PemSection> out;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    if (!bio) return fail(openssl_message("out of memory"));
    ERR_clear_error();
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long len = 0;
        if (PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
            unsigned long code = ERR_peek_last_error();
            if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                return out;
            }
            return fail(openssl_message("malformed PEM section"));
        }
        std::unique_ptr<char, OpensslFree> name_owner(name), header_owner(header);
        std::unique_ptr<unsigned char, OpensslFree> data_owner(data);
        out.push_back(PemSection{name, std::vector<std::uint8_t>(data, data + len)});
    }
}

std::optional<std::vector<PemSection>> plain_pem_sections(std::string_view text) {
    // A byte-order mark, or a NUL byte anywhere, is left to OpenSSL.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<PemSection> out;
    std::optional<std::string> label;  // inside a section
    std::string body;
    body.reserve(4096);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t newline = text.find('\n', at);
        std::size_t stop = newline == std::string_view::npos ? text.size() : newline;
        std::string_view raw = text.substr(at, stop - at);
        at = newline == std::string_view::npos ? text.size() : newline + 1;
        if (raw.size() > kLongestLine) return std::nullopt;
        std::string_view line = strip_end(raw);
        if (!label) {
            if (line.starts_with(kBegin) && line.size() >= kBegin.size() + kTail.size() &&
                line.ends_with(kTail))
                label.emplace(line.substr(kBegin.size(), line.size() - kBegin.size() - kTail.size()));
            continue;
        }
        // Headers (a colon) and blank lines inside a section are left to OpenSSL.
        if (line.empty() || raw.find(':') != std::string_view::npos) return std::nullopt;
        if (line.starts_with(kEnd)) {
            std::string_view rest = line.substr(kEnd.size());
            if (rest.size() != label->size() + kTail.size() || !rest.starts_with(*label) ||
                !rest.ends_with(kTail))
                return std::nullopt;
            // OpenSSL's reader refuses an empty body.
            auto der = body.empty() ? std::nullopt : decode_base64(body);
            if (!der) return std::nullopt;
            out.push_back(PemSection{std::move(*label), std::move(*der)});
            label.reset();
            body.clear();
            continue;
        }
        body.append(line);
    }
    if (label) return std::nullopt;  // no end line
    return out;
}

}  // namespace vorn::core::net::tls

#pragma once
// A URL parser that follows the WHATWG URL standard, for the absolute URLs this
// system reads (`DATABASE_URL` and friends). Parsing without a base URL: a
// relative reference is an error.
//
// A parsed `Url` keeps its serialized form (`as_str`) and the positions of its
// components, as the standard's serializer writes them: every component is
// already percent-encoded and hosts are normalized (lower-cased and IDNA-mapped
// domains, canonical IPv4 and IPv6 addresses).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn-core/src/error.hpp"
#include "vorn-core/src/result.hpp"

namespace vorn::core {

// Why a text is not a URL; shown with the wording users of Rust URL parsers know.
enum class UrlError : std::uint8_t {
    EmptyHost,
    IdnaError,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    RelativeUrlWithoutBase,
};

// "empty host", "invalid port number", "relative URL without a base", ...
std::string_view url_error_message(UrlError error);

// A `UrlError` as a general error, to be the source of a configuration error.
class UrlParseError final : public StdError {
public:
    explicit UrlParseError(UrlError error) : error_(error) {}
    UrlError error() const { return error_; }
    std::string display() const override;
    // The variant name, e.g. `EmptyHost`.
    std::string debug() const override;

private:
    UrlError error_;
};

enum class HostKind : std::uint8_t { Domain, Ipv4, Ipv6, Opaque, Empty };

class Url {
public:
    static Result<Url, UrlError> parse(std::string_view input);

    // The serialized URL ("href").
    const std::string& as_str() const { return href_; }
    // Without the trailing colon.
    std::string_view scheme() const { return scheme_; }
    // ftp, file, http, https, ws, wss.
    bool is_special() const { return special_; }
    // Percent-encoded; empty when absent.
    std::string_view username() const { return username_; }
    // Percent-encoded; absent when empty, as the serializer omits it.
    std::optional<std::string_view> password() const;
    bool has_host() const { return host_kind_.has_value(); }
    // The serialized host: a domain, dotted IPv4, bracketed IPv6, an opaque
    // host, or the empty string. Absent when the URL has no host.
    std::optional<std::string_view> host_str() const;
    std::optional<HostKind> host_kind() const { return host_kind_; }
    // Absent when missing or equal to the scheme's default port.
    std::optional<std::uint16_t> port() const { return port_; }
    // The serialized path ("/a/b", or the opaque path of "mailto:x").
    std::string_view path() const { return path_; }
    bool has_opaque_path() const { return opaque_path_; }
    // Without the leading "?"; absent when the URL has no "?".
    std::optional<std::string_view> query() const;
    // Without the leading "#"; absent when the URL has no "#".
    std::optional<std::string_view> fragment() const;

    // The query split into decoded name/value pairs by the
    // application/x-www-form-urlencoded rules (empty when there is no query).
    std::vector<std::pair<std::string, std::string>> query_pairs() const;

private:
    std::string href_;
    std::string scheme_;
    std::string username_;
    std::string password_;
    std::string host_;
    std::optional<HostKind> host_kind_;
    std::optional<std::uint16_t> port_;
    std::string path_;
    bool opaque_path_ = false;
    bool special_ = false;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;

    friend class UrlParser;
};

// Decodes every "%XX" escape (two hex digits) into its byte; anything else,
// including a "%" not followed by two hex digits, is copied unchanged. The
// result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view input);

// application/x-www-form-urlencoded parsing: split at "&", skip empty pieces,
// split each at the first "=", turn "+" into a space, percent-decode, and
// replace invalid UTF-8 with U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

}  // namespace vorn::core

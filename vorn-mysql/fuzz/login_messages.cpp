// Any payload decodes as a server greeting and as an auth switch request (with
// the clear-text plugin allowed or not), or fails cleanly; the parts of a
// greeting that decodes feed the version parser and a login request.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vorn-mysql/src/protocol/connect/auth_switch.hpp"
#include "vorn-mysql/src/protocol/connect/handshake.hpp"
#include "vorn-mysql/src/protocol/connect/handshake_response.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vorn::mysql::protocol::connect;
    auto bytes = std::span(data, size);
    if (auto greeting = Handshake::decode(bytes)) {
        (void)parse_server_version(greeting->server_version);
        HandshakeResponse login;
        login.username = greeting->server_version;
        login.auth_plugin = greeting->auth_plugin;
        login.auth_response = greeting->auth_plugin_data;
        std::vector<std::uint8_t> out;
        (void)login.encode_with(out, greeting->server_capabilities);
    }
    (void)AuthSwitchRequest::decode_with(bytes, false);
    (void)AuthSwitchRequest::decode_with(bytes, true);
    return 0;
}

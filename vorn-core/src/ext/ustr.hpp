#pragma once
// UStr: an immutable text that is either a view of text living for the whole
// program or a reference-counted shared copy. Equality, hashing and the debug
// form (the bare text) look at the characters only.

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vorn::core::ext {

class UStr {
public:
    UStr() : UStr(from_static("")) {}
    // A shared copy of `text`.
    static UStr make(std::string_view text) { return UStr(std::make_shared<const std::string>(text)); }
    // Takes over an owned string without copying its characters.
    static UStr from_owned(std::string&& text) {
        return UStr(std::make_shared<const std::string>(std::move(text)));
    }
    // `text` must outlive every use (a literal).
    static UStr from_static(std::string_view text) { return UStr(text); }

    std::string_view view() const { return shared_ ? std::string_view(*shared_) : static_; }
    operator std::string_view() const { return view(); }
    bool is_shared() const { return shared_ != nullptr; }
    // The debug form is the bare text.
    std::string debug() const { return std::string(view()); }

    friend bool operator==(const UStr& a, const UStr& b) { return a.view() == b.view(); }
    friend bool operator==(const UStr& a, std::string_view b) { return a.view() == b; }

private:
    explicit UStr(std::string_view s) : static_(s) {}
    explicit UStr(std::shared_ptr<const std::string> s) : shared_(std::move(s)) {}
    std::string_view static_;
    std::shared_ptr<const std::string> shared_;
};

}  // namespace vorn::core::ext

template <>
struct std::hash<vorn::core::ext::UStr> {
    std::size_t operator()(const vorn::core::ext::UStr& s) const noexcept {
        return std::hash<std::string_view>{}(s.view());
    }
};

// `{}` writes the bare text, padded and aligned as the format asks.
template <>
struct fmt::formatter<vorn::core::ext::UStr> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const vorn::core::ext::UStr& text, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(text.view(), ctx);
    }
};

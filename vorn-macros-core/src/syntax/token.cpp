#include "vorn-macros-core/src/syntax/token.hpp"

#include <utility>

namespace vorn::macros::syntax {

TokenStream::TokenStream(std::vector<TokenTree> trees) : trees(std::move(trees)) {}
TokenStream::TokenStream(const TokenStream&) = default;
TokenStream& TokenStream::operator=(const TokenStream&) = default;
TokenStream::~TokenStream() = default;

}  // namespace vorn::macros::syntax

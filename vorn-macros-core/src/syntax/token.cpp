#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::syntax {

TokenStream::TokenStream(const TokenStream&) = default;
TokenStream& TokenStream::operator=(const TokenStream&) = default;
TokenStream::~TokenStream() = default;

}  // namespace vorn::macros::syntax

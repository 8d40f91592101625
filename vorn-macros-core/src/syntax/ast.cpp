/*
 * Defines the copy, move and destroy members of the larger syntax nodes in one place. Nodes
 * contain each other through `Box` and vectors, some of them declared while `Type` or `Expr` is
 * still incomplete; here every node type is complete, as these members require.
 */
#include "vorn-macros-core/src/syntax/ast.hpp"

namespace vorn::macros::syntax {

// The out-of-line members declared by VORN_SYNTAX_NODE_MEMBERS.
#define VORN_SYNTAX_NODE_DEFAULTS(T)         \
    T::T(const T&) = default;                \
    T::T(T&&) noexcept = default;            \
    T& T::operator=(const T&) = default;     \
    T& T::operator=(T&&) noexcept = default; \
    T::~T() = default

// A node that uses `VORN_SYNTAX_NODE_MEMBERS` needs its line here, or code that copies, moves or
// destroys it will not link.
VORN_SYNTAX_NODE_DEFAULTS(GenericArgument);
VORN_SYNTAX_NODE_DEFAULTS(PathArguments);
VORN_SYNTAX_NODE_DEFAULTS(Path);
VORN_SYNTAX_NODE_DEFAULTS(TypeParamBound);
VORN_SYNTAX_NODE_DEFAULTS(Type);
VORN_SYNTAX_NODE_DEFAULTS(Expr);
VORN_SYNTAX_NODE_DEFAULTS(Meta);
VORN_SYNTAX_NODE_DEFAULTS(Attribute);
VORN_SYNTAX_NODE_DEFAULTS(Visibility);
VORN_SYNTAX_NODE_DEFAULTS(LifetimeParam);
VORN_SYNTAX_NODE_DEFAULTS(TypeParam);
VORN_SYNTAX_NODE_DEFAULTS(ConstParam);
VORN_SYNTAX_NODE_DEFAULTS(WherePredicate);
VORN_SYNTAX_NODE_DEFAULTS(Generics);
VORN_SYNTAX_NODE_DEFAULTS(Field);
VORN_SYNTAX_NODE_DEFAULTS(Fields);
VORN_SYNTAX_NODE_DEFAULTS(Variant);
VORN_SYNTAX_NODE_DEFAULTS(DeriveInput);
VORN_SYNTAX_NODE_DEFAULTS(FnArg);
VORN_SYNTAX_NODE_DEFAULTS(Signature);
VORN_SYNTAX_NODE_DEFAULTS(ItemFn);

#undef VORN_SYNTAX_NODE_DEFAULTS

}  // namespace vorn::macros::syntax

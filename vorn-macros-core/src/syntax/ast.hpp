#pragma once
// Syntax trees of the Rust constructs the macros read: paths, types,
// expressions, attributes, visibility, generics, derive inputs and function
// items. Every node that users hand us keeps its original tokens (`tokens`),
// so it can be emitted again with the user's spans; `to_tokens` writes a node
// back out. The parsers are the Parse<T> specialisations at the end
// (`parse_all<Type>(tokens)`, `input.parse<DeriveInput>()`).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vorn-core/src/result.hpp"
#include "vorn-macros-core/src/syntax/literal.hpp"
#include "vorn-macros-core/src/syntax/parse.hpp"
#include "vorn-macros-core/src/syntax/token.hpp"

namespace vorn::macros::syntax {

// An owning, copyable pointer for recursive nodes (never null once built).
template <class T>
class Box {
public:
    Box() = default;
    Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
    Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
    Box(Box&& other) noexcept : ptr_(std::move(other.ptr_)) {}
    Box& operator=(const Box& other) {
        if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
        return *this;
    }
    Box& operator=(Box&& other) noexcept {
        ptr_ = std::move(other.ptr_);
        return *this;
    }
    ~Box() {}

    T& operator*() { return *ptr_; }
    const T& operator*() const { return *ptr_; }
    T* operator->() { return ptr_.get(); }
    const T* operator->() const { return ptr_.get(); }
    T* get() { return ptr_.get(); }
    const T* get() const { return ptr_.get(); }

private:
    std::unique_ptr<T> ptr_;
};

// The larger nodes declare their copy, move and destroy members and define
// them out of line (ast.cpp) instead of leaving them implicitly inline: the
// parsers and derives copy, move and destroy nodes on every path that can
// fail, and inlined there, each of those expanded the members of every node
// nested inside. Compiled once, they leave the inliner's allowance to the
// code that does the work (see vorn-macros-core/CMakeLists.txt).
#define VORN_SYNTAX_NODE_MEMBERS(T) \
    T() = default;                  \
    T(const T&);                    \
    T(T&&) noexcept;                \
    T& operator=(const T&);         \
    T& operator=(T&&) noexcept;     \
    ~T()

struct Type;
struct Expr;

// ---------------------------------------------------------------- paths

// One generic argument of a path segment: `'a`, `T`, `3`, `{ N + 1 }`,
// `Item = T`, `Item: Bound`.
struct GenericArgument {
    VORN_SYNTAX_NODE_MEMBERS(GenericArgument);
    enum class Kind : std::uint8_t { Lifetime, Type, Const, AssocType, AssocConst, Constraint };
    Kind kind = Kind::Type;
    std::optional<Lifetime> lifetime;  // Lifetime
    Box<Type> ty;                      // Type, AssocType
    std::optional<Ident> ident;        // AssocType, AssocConst, Constraint
    TokenStream tokens;
};

// `<A, B>` (with `::<` in expression position) or `(A, B) -> C` after a segment.
struct PathArguments {
    VORN_SYNTAX_NODE_MEMBERS(PathArguments);
    enum class Kind : std::uint8_t { None, AngleBracketed, Parenthesized };
    Kind kind = Kind::None;
    std::vector<GenericArgument> args;  // AngleBracketed
    std::vector<Type> inputs;           // Parenthesized
    Box<Type> output;                   // Parenthesized, when `-> C` is written (else null)
    TokenStream tokens;                 // as written, including a turbofish's `::`
};

struct PathSegment {
    Ident ident;
    PathArguments arguments;
};

struct Path {
    VORN_SYNTAX_NODE_MEMBERS(Path);
    bool leading_colon = false;
    std::vector<PathSegment> segments;
    TokenStream tokens;

    // A single segment without arguments or leading `::` named `name`.
    bool is_ident(std::string_view name) const;
    // That segment's identifier, or null.
    const Ident* get_ident() const;
};

// --------------------------------------------------------------- types

// `Trait`, `?Sized`, `for<'a> Fn(&'a T)`, `'a` in a bound list.
struct TypeParamBound {
    VORN_SYNTAX_NODE_MEMBERS(TypeParamBound);
    enum class Kind : std::uint8_t { Trait, Lifetime };
    Kind kind = Kind::Trait;
    Path path;                         // Trait
    bool maybe = false;                // `?Trait`
    std::optional<Lifetime> lifetime;  // Lifetime
    TokenStream tokens;
};

struct Type {
    VORN_SYNTAX_NODE_MEMBERS(Type);
    enum class Kind : std::uint8_t {
        Path,         // `T`, `a::B<C>`, `<T as Trait>::X` (qself set)
        Reference,    // `&'a mut T`
        Ptr,          // `*const T`, `*mut T`
        Slice,        // `[T]`
        Array,        // `[T; N]`
        Tuple,        // `()`, `(A,)`, `(A, B)`
        ImplTrait,    // `impl A + B`
        TraitObject,  // `dyn A + 'a`, or a bare `A + B` where allowed
        BareFn,       // `unsafe extern "C" fn(A) -> B`, `for<'a> fn(&'a T)`
        Never,        // `!`
        Infer,        // `_`
        Paren,        // `(T)`
        Group,        // an invisible group around a type
        Macro,        // `m!(...)`
    };
    Kind kind = Kind::Path;
    Path path;                           // Path, Macro
    bool qself = false;                  // Path: starts with `<T as Trait>` (T is elems[0])
    std::vector<Type> elems;             // Tuple elements; the inner type of the other forms
    std::optional<Lifetime> lifetime;    // Reference
    bool mutability = false;             // Reference `&mut`, Ptr `*mut`
    TokenStream len;                     // Array: the length expression's tokens
    std::vector<TypeParamBound> bounds;  // ImplTrait, TraitObject
    TokenStream tokens;

    bool is_infer() const { return kind == Kind::Infer; }
    // Looks through invisible groups (and parentheses when `parens`).
    const Type& peel(bool parens = false) const;
};

// ---------------------------------------------------------- expressions

struct ExprLit {
    Lit lit;
};
struct ExprPath {
    Path path;
    bool qself = false;  // `<T as Trait>::f`; elems of the qself type are not kept
};
struct ExprCast {
    Box<Expr> expr;
    Span as_token;
    Type ty;
};
// An expression inside an invisible group, as a declarative macro passes an
// `$e:expr` fragment on. `group` keeps the delimiter spans (its stream is the
// original content).
struct ExprGroup {
    Box<Expr> expr;
    Group group;
};
struct ExprParen {
    Box<Expr> expr;
    Span open, close;
};
// `a + b`, `a = b`, `a += b`, `a && b`, ... (`op` as written: "+", "<<=", "&&").
struct ExprBinary {
    Box<Expr> left;
    std::string op;
    Box<Expr> right;
};
// `-x`, `!x`, `*x`.
struct ExprUnary {
    std::string op;
    Box<Expr> expr;
};
// `&x`, `&mut x`, `&raw const x`.
struct ExprReference {
    bool mutability = false;
    Box<Expr> expr;
};
struct ExprCall {
    Box<Expr> func;
    std::vector<Expr> args;
};
struct ExprMethodCall {
    Box<Expr> receiver;
    Ident method;
    TokenStream turbofish;  // `::<T>` when written
    std::vector<Expr> args;
};
// `x.y`, `t.0`, `f.await`.
struct ExprField {
    Box<Expr> base;
    TokenStream member;
};
struct ExprIndex {
    Box<Expr> expr;
    Box<Expr> index;
};
struct ExprTry {
    Box<Expr> expr;
};
struct ExprClosure {
    bool is_move = false;
    bool is_async = false;
    TokenStream inputs;  // the tokens between the pipes
    std::optional<Type> output;
    Box<Expr> body;
};
// A block with its prefix: `{}`, `unsafe {}`, `async move {}`, `const {}`,
// `'label: {}`.
struct ExprBlock {
    TokenStream prefix;
    Group block;
};
// `[a, b]` or `[x; n]` (repeat: elems holds x and n).
struct ExprArray {
    bool repeat = false;
    std::vector<Expr> elems;
};
struct ExprTuple {
    std::vector<Expr> elems;
};
// `a..b`, `a..=b`, `..b`, `a..`, `..`; start and end are null when absent.
struct ExprRange {
    Box<Expr> start;
    bool closed = false;
    Box<Expr> end;
};
// `Path { fields }`.
struct ExprStruct {
    Path path;
    Group body;
};
// `path!(...)`, `path![...]`, `path! {...}`.
struct ExprMacro {
    Path path;
    Group group;
};
// Forms kept as tokens only: `if`, `match`, loops, `let`, `return`, `break`,
// `continue`, `yield`, `become`.
struct ExprVerbatim {};

struct Expr {
    VORN_SYNTAX_NODE_MEMBERS(Expr);
    using Node =
        std::variant<ExprLit, ExprPath, ExprCast, ExprGroup, ExprParen, ExprBinary, ExprUnary, ExprReference,
                     ExprCall, ExprMethodCall, ExprField, ExprIndex, ExprTry, ExprClosure, ExprBlock,
                     ExprArray, ExprTuple, ExprRange, ExprStruct, ExprMacro, ExprVerbatim>;
    Node node;
    TokenRange tokens;  // the expression as written

    template <class T>
    const T* get() const {
        return std::get_if<T>(&node);
    }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(node);
    }
    // The cast this expression is, looking through invisible groups (not
    // through parentheses): `x as T` and a `$e:expr` group holding `x as T`
    // are casts; `(x as T)`, `a + b as T` and `|x| x as T` are not.
    const ExprCast* as_cast() const;
    // This expression as an invisible group, or null.
    const ExprGroup* as_group() const { return get<ExprGroup>(); }
    // The literal this expression is, looking through invisible groups.
    const Lit* as_lit() const;
};

// ----------------------------------------------------- attributes, meta

enum class AttrStyle : std::uint8_t { Outer, Inner };

// `path(...)`, `path[...]`, `path{...}`.
struct MetaList {
    Path path;
    Group group;  // the delimited arguments, with their spans
};
// `path = expr`.
struct MetaNameValue {
    Path path;
    Span eq;
    Expr value;
};
struct Meta {
    VORN_SYNTAX_NODE_MEMBERS(Meta);
    std::variant<Path, MetaList, MetaNameValue> value;
    TokenStream tokens;

    const Path& path() const;
    const MetaList* list() const { return std::get_if<MetaList>(&value); }
    const MetaNameValue* name_value() const { return std::get_if<MetaNameValue>(&value); }
    const Path* bare_path() const { return std::get_if<Path>(&value); }
};

// `#[meta]` (outer) or `#![meta]` (inner).
struct Attribute {
    VORN_SYNTAX_NODE_MEMBERS(Attribute);
    AttrStyle style = AttrStyle::Outer;
    Span pound;
    Group bracket;  // the `[...]` group, its stream the meta's tokens
    Meta meta;

    const Path& path() const { return meta.path(); }
    // The tokens of the whole attribute (`#`, `!`, `[...]`).
    TokenStream tokens() const;
};

// -------------------------------------------------------- visibility

struct Visibility {
    VORN_SYNTAX_NODE_MEMBERS(Visibility);
    enum class Kind : std::uint8_t { Inherited, Public, Restricted };
    Kind kind = Kind::Inherited;
    Path path;             // Restricted: `crate`, `self`, `super` or the path after `in`
    bool in_path = false;  // `pub(in path)`
    TokenStream tokens;
};

// ---------------------------------------------------------- generics

struct LifetimeParam {
    VORN_SYNTAX_NODE_MEMBERS(LifetimeParam);
    std::vector<Attribute> attrs;
    Lifetime lifetime;
    std::vector<Lifetime> bounds;  // `'a: 'b + 'c`
};
struct TypeParam {
    VORN_SYNTAX_NODE_MEMBERS(TypeParam);
    std::vector<Attribute> attrs;
    Ident ident;
    std::vector<TypeParamBound> bounds;  // `T: A + B`
    std::optional<Type> default_type;    // `T = X`
};
struct ConstParam {
    VORN_SYNTAX_NODE_MEMBERS(ConstParam);
    std::vector<Attribute> attrs;
    Span const_token;
    Ident ident;
    Type ty;
    std::optional<TokenStream> default_value;  // `= 3`, `= { N }`
};
struct GenericParam {
    std::variant<LifetimeParam, TypeParam, ConstParam> value;

    const LifetimeParam* lifetime() const { return std::get_if<LifetimeParam>(&value); }
    const TypeParam* type() const { return std::get_if<TypeParam>(&value); }
    const ConstParam* konst() const { return std::get_if<ConstParam>(&value); }
};

// `for<'a> T: A + B` or `'a: 'b`.
struct WherePredicate {
    VORN_SYNTAX_NODE_MEMBERS(WherePredicate);
    enum class Kind : std::uint8_t { Type, Lifetime };
    Kind kind = Kind::Type;
    Type bounded_ty;  // Type
    TokenStream tokens;
};
struct WhereClause {
    Span where_token;
    std::vector<WherePredicate> predicates;
};

struct Generics {
    VORN_SYNTAX_NODE_MEMBERS(Generics);
    std::optional<Span> lt;  // `<`, absent without parameters
    std::optional<Span> gt;  // `>`
    std::vector<GenericParam> params;
    std::optional<WhereClause> where_clause;

    std::vector<const LifetimeParam*> lifetimes() const;
    std::vector<const TypeParam*> type_params() const;
    std::vector<const ConstParam*> const_params() const;
    // The where clause, created (with a call-site `where`) if absent.
    WhereClause& make_where_clause();

    // The three pieces of an impl header: `impl<'a, T: Bound, const N: usize>`
    // (defaults dropped, lifetimes first), `Name<'a, T, N>`, and `where ...`.
    // Each piece is empty when there is nothing to print.
    struct Split {
        TokenStream impl_generics;
        TokenStream type_generics;
        TokenStream where_clause;
    };
    Split split_for_impl() const;
};

// -------------------------------------------------------- derive input

struct Field {
    VORN_SYNTAX_NODE_MEMBERS(Field);
    std::vector<Attribute> attrs;
    Visibility vis;
    std::optional<Ident> ident;  // absent in tuple structs
    Type ty;
    TokenStream tokens;
};

struct Fields {
    VORN_SYNTAX_NODE_MEMBERS(Fields);
    enum class Kind : std::uint8_t { Named, Unnamed, Unit };
    Kind kind = Kind::Unit;
    Punctuated<Field> fields;
    std::optional<Group> group;  // the `{...}` or `(...)` (stream kept), absent for Unit
};

struct Variant {
    VORN_SYNTAX_NODE_MEMBERS(Variant);
    std::vector<Attribute> attrs;
    Ident ident;
    Fields fields;
    std::optional<Expr> discriminant;  // `= expr`
    TokenStream tokens;
};

struct DataStruct {
    Fields fields;
};
struct DataEnum {
    Punctuated<Variant> variants;
    Group brace;
};
struct DataUnion {
    Fields fields;  // Named
};
struct Data {
    std::variant<DataStruct, DataEnum, DataUnion> value;

    const DataStruct* as_struct() const { return std::get_if<DataStruct>(&value); }
    const DataEnum* as_enum() const { return std::get_if<DataEnum>(&value); }
    const DataUnion* as_union() const { return std::get_if<DataUnion>(&value); }
};

// A struct, enum or union definition as a derive receives it.
struct DeriveInput {
    VORN_SYNTAX_NODE_MEMBERS(DeriveInput);
    std::vector<Attribute> attrs;
    Visibility vis;
    Ident ident;
    Generics generics;
    Data data;
    TokenStream tokens;  // the whole item
};

// ------------------------------------------------------------ fn item

// `self`, `&self`, `&'a mut self`, `mut self`, `self: Box<Self>`.
struct Receiver {
    std::vector<Attribute> attrs;
    TokenStream tokens;
};
// `pattern: Type`.
struct PatType {
    std::vector<Attribute> attrs;
    TokenStream pat;
    Span colon;
    Type ty;
};
struct FnArg {
    VORN_SYNTAX_NODE_MEMBERS(FnArg);
    std::variant<Receiver, PatType> value;
    TokenStream tokens;

    const PatType* typed() const { return std::get_if<PatType>(&value); }
    const Receiver* receiver() const { return std::get_if<Receiver>(&value); }
};

struct ReturnType {
    std::optional<Span> arrow;  // absent for the default `()` return
    std::optional<Type> ty;
};

struct Signature {
    VORN_SYNTAX_NODE_MEMBERS(Signature);
    std::optional<Span> constness;
    std::optional<Span> asyncness;
    std::optional<Span> unsafety;
    std::optional<TokenStream> abi;  // `extern` or `extern "C"`
    Span fn_token;
    Ident ident;
    Generics generics;  // its where clause follows the return type
    Group paren;        // the `(...)` of the inputs (stream kept)
    Punctuated<FnArg> inputs;
    std::optional<TokenStream> variadic;  // `...` (with its pattern), last input
    ReturnType output;
};

struct ItemFn {
    VORN_SYNTAX_NODE_MEMBERS(ItemFn);
    std::vector<Attribute> attrs;
    Visibility vis;
    Signature sig;
    Group block;  // the `{...}` body
};

#undef VORN_SYNTAX_NODE_MEMBERS

// ------------------------------------------------------------ parsers

// Outer attributes `#[...]` at the cursor (none is fine).
ParseResult<std::vector<Attribute>> parse_outer_attributes(ParseStream& input);
// Inner attributes `#![...]` at the cursor.
ParseResult<std::vector<Attribute>> parse_inner_attributes(ParseStream& input);

// Paths in their three styles: types (`Vec<T>`, `Fn(A) -> B`), expressions
// (`Vec::<T>::new`), and modules (`a::b`, no arguments). Parse<Path> is the
// type style.
ParseResult<Path> parse_type_path(ParseStream& input);
ParseResult<Path> parse_expr_path(ParseStream& input);
ParseResult<Path> parse_mod_path(ParseStream& input);
// A path made of any identifiers, keywords included, without arguments (the
// path of an attribute or of a nested meta item).
ParseResult<Path> parse_meta_path(ParseStream& input);

// A type without a bare trait-object sum (`A + B`), as after `as` or `&`.
ParseResult<Type> parse_type_no_plus(ParseStream& input);

// An expression that may not be a struct literal (the condition of `if`,
// `while`, `match`, `for`).
ParseResult<Expr> parse_expr_no_struct(ParseStream& input);

template <>
struct Parse<Lifetime> {
    static ParseResult<Lifetime> parse(ParseStream& input) { return input.parse_lifetime(); }
};
#define VORN_SYNTAX_PARSE(T)                             \
    template <>                                          \
    struct Parse<T> {                                    \
        static ParseResult<T> parse(ParseStream& input); \
    }
VORN_SYNTAX_PARSE(Path);
VORN_SYNTAX_PARSE(Type);
VORN_SYNTAX_PARSE(TypeParamBound);
VORN_SYNTAX_PARSE(Expr);
VORN_SYNTAX_PARSE(Attribute);  // one outer attribute
VORN_SYNTAX_PARSE(Meta);
VORN_SYNTAX_PARSE(Visibility);
VORN_SYNTAX_PARSE(GenericParam);
VORN_SYNTAX_PARSE(Generics);  // `<...>` only; the where clause is parsed by the item
VORN_SYNTAX_PARSE(WherePredicate);
VORN_SYNTAX_PARSE(WhereClause);
VORN_SYNTAX_PARSE(Field);  // a named field
VORN_SYNTAX_PARSE(Variant);
VORN_SYNTAX_PARSE(DeriveInput);
VORN_SYNTAX_PARSE(FnArg);
VORN_SYNTAX_PARSE(ItemFn);
#undef VORN_SYNTAX_PARSE

// ------------------------------------------------------------ emitting

// Writes a node back as tokens: user nodes as they were written (their own
// spans); built nodes from their parts.
void to_tokens(const Lifetime& node, TokenStream& out);
void to_tokens(const Path& node, TokenStream& out);
void to_tokens(const GenericArgument& node, TokenStream& out);
void to_tokens(const TypeParamBound& node, TokenStream& out);
void to_tokens(const Type& node, TokenStream& out);
void to_tokens(const Expr& node, TokenStream& out);
void to_tokens(const Meta& node, TokenStream& out);
void to_tokens(const Attribute& node, TokenStream& out);
void to_tokens(const std::vector<Attribute>& attrs, TokenStream& out);
void to_tokens(const Visibility& node, TokenStream& out);
void to_tokens(const GenericParam& node, TokenStream& out);
void to_tokens(const Generics& node, TokenStream& out);  // `<...>` with bounds and defaults, no where clause
void to_tokens(const WherePredicate& node, TokenStream& out);
void to_tokens(const WhereClause& node, TokenStream& out);  // nothing when no predicates
void to_tokens(const Field& node, TokenStream& out);
void to_tokens(const Variant& node, TokenStream& out);
void to_tokens(const DeriveInput& node, TokenStream& out);
void to_tokens(const FnArg& node, TokenStream& out);
void to_tokens(const ReturnType& node, TokenStream& out);  // `-> T`, or nothing
void to_tokens(const Signature& node, TokenStream& out);
void to_tokens(const ItemFn& node, TokenStream& out);

// Error spanning a node's tokens (first to last token).
template <class T>
SyntaxError error_spanned_node(const T& node, std::string message) {
    TokenStream tokens;
    to_tokens(node, tokens);
    return error_spanned(tokens, std::move(message));
}

}  // namespace vorn::macros::syntax

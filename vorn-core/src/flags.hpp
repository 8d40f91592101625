#pragma once
// A set of protocol flag bits, as Rust's `bitflags!` types read: the flag
// type derives from `Flags<Self, Bits, Named>`, names its bits as constants
// and adds what is particular to it (debug or text forms). `Named` is every
// named bit; `from_bits_truncate` keeps only those (what a decoder yields),
// `from_bits_retain` keeps every bit.
//
//   struct Status : core::Flags<Status, std::uint16_t, 0x7FFB> {
//       static constexpr std::uint16_t SERVER_STATUS_IN_TRANS = 0x0001;
//   };
//   Status s = Status::from_bits_truncate(raw);  // or Status{0x0001}
//   if (s.contains(Status::SERVER_STATUS_IN_TRANS)) ...

namespace vorn::core {

template <class Derived, class Bits, Bits Named>
struct Flags {
    Bits bits = 0;

    static constexpr Bits ALL_NAMED = Named;

    static constexpr Derived empty() { return Derived{}; }
    static constexpr Derived from_bits_retain(Bits bits) {
        Derived flags{};
        flags.bits = bits;
        return flags;
    }
    static constexpr Derived from_bits_truncate(Bits bits) {
        return from_bits_retain(static_cast<Bits>(bits & Named));
    }

    constexpr bool is_empty() const { return bits == 0; }
    constexpr bool contains(Bits flags) const { return (bits & flags) == flags; }
    constexpr bool contains(Derived other) const { return (bits & other.bits) == other.bits; }
    constexpr void insert(Bits flags) { bits = static_cast<Bits>(bits | flags); }
    constexpr void remove(Bits flags) { bits = static_cast<Bits>(bits & ~flags); }

    friend constexpr Derived operator|(Derived a, Derived b) {
        return from_bits_retain(static_cast<Bits>(a.bits | b.bits));
    }
    friend constexpr Derived operator&(Derived a, Derived b) {
        return from_bits_retain(static_cast<Bits>(a.bits & b.bits));
    }
    friend constexpr bool operator==(Derived a, Derived b) { return a.bits == b.bits; }
};

}  // namespace vorn::core

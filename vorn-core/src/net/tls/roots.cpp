/*
 * Builds OpenSSL trust stores that take certificates from the default file only when a
 * verification asks for their subject name. The first call to SystemRoots::get() reads the file
 * into a process-wide index, using certificate_subject to find each name without a full decode. A
 * store from system_root_store carries two callbacks, get_issuer and lookup_certs, which call
 * add_named on that index before handing over to OpenSSL's own lookup. In add_named, name_shape is
 * a cheap filter and X509_NAME_cmp decides. Decoded names and certificates stay in the index,
 * shared by all stores and guarded by its mutex.
 */
#include "vorn-core/src/net/tls/roots.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "vorn-core/src/io/file.hpp"
#include "vorn-core/src/net/tls/pem.hpp"

namespace vorn::core::net::tls {

namespace {

struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using CertPtr = std::unique_ptr<X509, CertFree>;
struct NameFree {
    void operator()(X509_NAME* name) const { X509_NAME_free(name); }
};
using NamePtr = std::unique_ptr<X509_NAME, NameFree>;

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint8_t kSequence = 0x30, kSet = 0x31, kInteger = 0x02, kOid = 0x06, kVersion = 0xA0;

// One DER element: its tag, its whole encoding and its contents.
struct Element {
    std::uint8_t tag;
    // Both spans borrow the buffer that was read, so it must outlive the element.
    Bytes whole;
    Bytes contents;
};

// The element at the start of `in` (definite lengths of up to four bytes,
// one-byte tags), or nothing.
std::optional<Element> read_element(Bytes in) {
    // Low tag bits that are all set announce a tag of several bytes, which is not handled.
    if (in.size() < 2 || (in[0] & 0x1F) == 0x1F) return std::nullopt;
    std::size_t header = 2, length = in[1];
    if (length & 0x80) {
        std::size_t count = length & 0x7F;
        // A count of zero is the indefinite form. The size check keeps the loop below inside the
        // input.
        if (count == 0 || count > 4 || in.size() < 2 + count) return std::nullopt;
        length = 0;
        // The length is big-endian: 30 82 01 0A has count 2, so length becomes 0x010A = 266 and
        // header 4, 270 bytes in all.
        for (std::size_t i = 0; i < count; ++i) length = length << 8 | in[2 + i];
        header += count;
    }
    // The header is known to fit by now, so the subtraction cannot wrap.
    if (length > in.size() - header) return std::nullopt;
    return Element{in[0], in.first(header + length), in.subspan(header, length)};
}

// The elements of `contents` in order, or nothing when they do not fill it.
std::optional<std::vector<Element>> read_elements(Bytes contents) {
    std::vector<Element> out;
    while (!contents.empty()) {
        auto element = read_element(contents);
        if (!element) return std::nullopt;
        // An element is at least two bytes long, so each pass shortens the input and the loop
        // ends.
        contents = contents.subspan(element->whole.size());
        out.push_back(*element);
    }
    return out;
}

// The DER encoding of `name` (as it was read, when it was read).
std::optional<Bytes> name_der(const X509_NAME* name) {
    const unsigned char* der = nullptr;
    std::size_t len = 0;
    if (X509_NAME_get0_der(const_cast<X509_NAME*>(name), &der, &len) != 1) return std::nullopt;
    // A view into memory that the name owns, valid only while the name lives unchanged.
    return Bytes(der, len);
}

// The certificates of the default file, by subject name; decoded on use.
class SystemRoots {
public:
    // Initialisation of a local static runs once even with several threads; the others wait until
    // the file has been read.
    static SystemRoots& get() {
        static SystemRoots roots;
        return roots;
    }

    std::size_t size() const { return entries_.size(); }

    // Adds to `store` every certificate of the file whose subject is `name`.
    void add_named(X509_STORE* store, const X509_NAME* name) {
        // Read without the lock because the vector itself is settled in the constructor; only the
        // fields decoded later change.
        if (entries_.empty()) return;
        std::optional<std::string> shape;
        if (auto der = name_der(name)) shape = name_shape(*der);
        std::lock_guard lock(mutex_);
        for (auto& entry : entries_) {
            // Different shapes rule out equal names without decoding the entry. When either shape
            // is absent, the full comparison below has to decide.
            if (shape && entry.shape && *shape != *entry.shape) continue;
            if (!entry.subject) {
                // d2i functions advance the pointer they are given, so a local copy is passed.
                const unsigned char* p = entry.der.data() + entry.subject_at;
                entry.subject.reset(d2i_X509_NAME(nullptr, &p, static_cast<long>(entry.subject_size)));
                if (!entry.subject) continue;
            }
            // Equal shapes mean only the same attribute types; the values can still differ. The
            // loop goes on after a match, since several certificates may share a subject.
            if (X509_NAME_cmp(entry.subject.get(), name) != 0) continue;
            if (!entry.cert) entry.cert = decode(entry.der, entry.trusted);
            // The store takes its own reference, so the entry keeps its certificate for other
            // stores.
            if (entry.cert) X509_STORE_add_cert(store, entry.cert.get());  // a duplicate is ignored
        }
        // Failed decodes leave errors in the thread's queue, where a later SSL call could take
        // them for its own.
        ERR_clear_error();
    }

private:
    struct Entry {
        std::vector<std::uint8_t> der;
        bool trusted = false;  // "TRUSTED CERTIFICATE": trust settings follow the certificate
        // The place of the subject inside der, kept as an offset so that no pointer has to be
        // carried along when the entry moves.
        std::size_t subject_at = 0, subject_size = 0;
        std::optional<std::string> shape;  // nothing: compare by name alone
        NamePtr subject;                   // decoded on first use
        CertPtr cert;                      // decoded on first use
    };

    static CertPtr decode(const std::vector<std::uint8_t>& der, bool trusted) {
        const unsigned char* p = der.data();
        long len = static_cast<long>(der.size());
        return CertPtr(trusted ? d2i_X509_AUX(nullptr, &p, len) : d2i_X509(nullptr, &p, len));
    }

    // Entries are collected in a local vector and stored only at the end, so each early return
    // leaves the index empty, not half filled.
    SystemRoots() {
        const char* path = std::getenv(X509_get_default_cert_file_env());
        auto text = io::read_whole_file(path != nullptr ? path : X509_get_default_cert_file());
        if (!text) return;
        auto sections = plain_pem_sections(*text);
        if (!sections) {
            auto read =
                pem_sections(Bytes(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
            if (!read) return;
            sections = std::move(*read);
        }
        std::vector<Entry> entries;
        for (auto& section : *sections) {
            bool trusted = section.label == PEM_STRING_X509_TRUSTED;
            // Sections with other labels, such as keys, are passed over without making the file
            // fail.
            if (!trusted && section.label != PEM_STRING_X509 && section.label != PEM_STRING_X509_OLD)
                continue;
            Entry entry;
            entry.der = std::move(section.der);
            entry.trusted = trusted;
            if (auto subject = certificate_subject(entry.der)) {
                // The subject is a view into entry.der, which is why the bytes are moved into the
                // entry before they are searched.
                entry.subject_at = static_cast<std::size_t>(subject->data() - entry.der.data());
                entry.subject_size = subject->size();
                entry.shape = name_shape(*subject);
            } else {
                // Not the usual layout: decoded now, as OpenSSL would.
                entry.cert = decode(entry.der, trusted);
                if (!entry.cert) return;
                // The certificate owns its subject name, so the entry needs a copy that it can
                // free itself. The shape stays unset, and add_named compares such an entry by
                // name.
                entry.subject.reset(X509_NAME_dup(X509_get_subject_name(entry.cert.get())));
                if (!entry.subject) return;
            }
            entries.push_back(std::move(entry));
        }
        entries_ = std::move(entries);
        ERR_clear_error();
    }

    std::vector<Entry> entries_;
    std::mutex mutex_;
};

// Verification's two ways into a store, each adding the default file's
// certificates of the name it is about to look for.
int get_issuer(X509** issuer, X509_STORE_CTX* ctx, X509* cert) {
    // The certificates have to be in the store before OpenSSL's lookup on the next line searches
    // it.
    SystemRoots::get().add_named(X509_STORE_CTX_get0_store(ctx), X509_get_issuer_name(cert));
    return X509_STORE_CTX_get1_issuer(issuer, ctx, cert);
}

STACK_OF(X509) * lookup_certs(X509_STORE_CTX* ctx, const X509_NAME* name) {
    SystemRoots::get().add_named(X509_STORE_CTX_get0_store(ctx), name);
    return X509_STORE_CTX_get1_certs(ctx, name);
}

}  // namespace

// No certificate of the default file is loaded here; the callbacks bring them in during
// verification. The directory is optional: if its lookup cannot be added, the store is still
// returned.
StorePtr system_root_store() {
    StorePtr store(X509_STORE_new());
    if (!store) return nullptr;
    X509_STORE_set_get_issuer(store.get(), get_issuer);
    X509_STORE_set_lookup_certs(store.get(), lookup_certs);
    if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_LOOKUP_hash_dir())) {
        const char* dir = std::getenv(X509_get_default_cert_dir_env());
        X509_LOOKUP_add_dir(lookup, dir != nullptr ? dir : X509_get_default_cert_dir(), X509_FILETYPE_PEM);
    }
    ERR_clear_error();
    return store;
}

std::size_t system_root_count() {
    return SystemRoots::get().size();
}

std::optional<Bytes> certificate_subject(Bytes der) {
    auto certificate = read_element(der);
    if (!certificate || certificate->tag != kSequence) return std::nullopt;
    auto tbs = read_element(certificate->contents);
    if (!tbs || tbs->tag != kSequence) return std::nullopt;
    Bytes rest = tbs->contents;
    // Takes the next element off rest only if it has the expected tag, so the calls below must
    // follow the order of the fields.
    auto next = [&](std::uint8_t tag) -> std::optional<Element> {
        auto element = read_element(rest);
        if (!element || element->tag != tag) return std::nullopt;
        rest = rest.subspan(element->whole.size());
        return element;
    };
    // The version field is left out of version 1 certificates, so its absence is accepted, but a
    // version that does not read is not.
    if (!rest.empty() && rest[0] == kVersion && !next(kVersion)) return std::nullopt;
    if (!next(kInteger) || !next(kSequence) || !next(kSequence) || !next(kSequence)) return std::nullopt;
    auto subject = next(kSequence);
    if (!subject) return std::nullopt;
    return subject->whole;
}

std::optional<std::string> name_shape(Bytes der) {
    auto name = read_element(der);
    // Bytes after the name make it unreadable here, because the element must cover all of der.
    if (!name || name->tag != kSequence || name->whole.size() != der.size()) return std::nullopt;
    auto sets = read_elements(name->contents);
    if (!sets) return std::nullopt;
    std::string shape;
    for (const auto& set : *sets) {
        if (set.tag != kSet) return std::nullopt;
        auto attributes = read_elements(set.contents);
        if (!attributes) return std::nullopt;
        std::vector<std::string_view> types;
        for (const auto& attribute : *attributes) {
            auto fields = read_elements(attribute.contents);
            // An attribute is a type and a value. The value is left out of the shape because
            // OpenSSL ignores case and extra spaces when comparing text, so different bytes can
            // still be equal names.
            if (attribute.tag != kSequence || !fields || fields->size() != 2 || (*fields)[0].tag != kOid)
                return std::nullopt;
            Bytes oid = (*fields)[0].contents;
            // The length is stored in one byte below, hence the limit of 255.
            if (oid.empty() || oid.size() > 255) return std::nullopt;
            types.emplace_back(reinterpret_cast<const char*>(oid.data()), oid.size());
        }
        // An empty set has no entries, which is all OpenSSL compares.
        if (types.empty()) continue;
        // Sorting makes the order within a set irrelevant, while the order of the sets themselves
        // is kept.
        std::sort(types.begin(), types.end());
        for (auto type : types) {
            // The length prefix keeps neighbouring types apart. A set holding only the type 55 04
            // 03 gives 03 55 04 03 00, with the closing zero added after this loop.
            shape.push_back(static_cast<char>(type.size()));
            shape.append(type);
        }
        shape.push_back('\0');  // no type is empty, so this ends the set
    }
    return shape;
}

}  // namespace vorn::core::net::tls

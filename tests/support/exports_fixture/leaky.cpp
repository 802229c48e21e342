// What the export check must refuse, one of each kind; Public's own members
// (and its typeinfo) are the names it must accept.
#include "public.hpp"

#include <vector>

namespace qzrad {

// The private implementation's members.
struct Public::Impl {
    int twice(int v) const;
    int v = 21;
};
int Public::Impl::twice(int v) const { return 2 * v; }

Public::Public() : p_(std::make_unique<Impl>()) {}
Public::~Public() = default;
int Public::value() const { return p_->twice(p_->v); }

// An internal helper of namespace qzrad that no public header declares.
int internalHelper(int v) { return v + 1; }

namespace detail {
int helper(int v) { return v - 1; }
} // namespace detail

} // namespace qzrad

// A template instance of the standard library over a type of ours, and
// one of another namespace whose demangled name begins with our type.
template void std::vector<qzrad::Public *>::push_back(qzrad::Public *const &);
namespace other {
template <class T> qzrad::Public *pick(T *v) { return reinterpret_cast<qzrad::Public *>(v); }
} // namespace other
template qzrad::Public *other::pick<int>(int *);

// A C name of a library linked in.
extern "C" int png_like_read(int v) { return v; }

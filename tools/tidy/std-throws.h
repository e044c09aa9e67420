/* Forced into every source that tools/check-exception-escape.sh hands to
 * clang-tidy: the C++ library declares the helpers through which its
 * containers and strings report a failed allocation or a length beyond
 * their limit, but gives them no body, so the exception-escape analysis
 * cannot see that a push_back or a string copy may throw.  These bodies say
 * so.  Never compiled into the project. */
#include <new>
#include <stdexcept>

namespace std {
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_length_error(const char* s) { throw length_error(s); }
void __throw_out_of_range(const char* s) { throw out_of_range(s); }
void __throw_out_of_range_fmt(const char* s, ...) { throw out_of_range(s); }
void __throw_logic_error(const char* s) { throw logic_error(s); }
void __throw_invalid_argument(const char* s) { throw invalid_argument(s); }
}  // namespace std

// The one translation unit that holds the compiled parts of Asio, its TLS layer and Beast. Every other
// file that uses them is built with BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION
// (set by the veskar_asio target), so it sees declarations only: each such file then builds in well under
// half the time and memory, which is what keeps a two-core machine's build short.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>

// The compiled parts of Boost.Asio and Boost.Beast, built once here instead of in every file that
// uses them (the build defines BOOST_ASIO_SEPARATE_COMPILATION and
// BOOST_BEAST_SEPARATE_COMPILATION). Only api/server.cpp includes their headers.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>

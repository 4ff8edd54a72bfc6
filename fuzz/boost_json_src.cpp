// Boost.JSON compiled into the fuzz target itself, so that the sanitizers see its parser.
#include <boost/json/src.hpp>

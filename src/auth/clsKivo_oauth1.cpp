/*
 * Get_oauth_token and Get_access_token throw std::logic_error and return no string.
 */
#include "client/clsKivo.h"
#include <stdexcept>
namespace kivo {
QString clsKivo::Get_oauth_token() { throw std::logic_error("not implemented yet"); }
QString clsKivo::Get_access_token() { throw std::logic_error("not implemented yet"); }
}

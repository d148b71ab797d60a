/*
 * Get_oAuth2 and Get_oAuth2ByRefreshToken throw std::logic_error and return no string.
 */
#include "client/clsKivo.h"
#include <stdexcept>
namespace kivo {
QString clsKivo::Get_oAuth2() { throw std::logic_error("not implemented yet"); }
QString clsKivo::Get_oAuth2ByRefreshToken() { throw std::logic_error("not implemented yet"); }
}

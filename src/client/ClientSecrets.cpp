// SPDX-License-Identifier: MIT
#include "client/ClientSecrets.h"

#include "client/clsKivo.h"

namespace kivo {

// Pairs the client's credential fields with how sensitive they are: signing secrets as Secret,
// tokens and the verifier as Token. A credential field added to the client needs an entry here.
KnownValues clientKnownValues(const clsKivo &c)
{
    return { { c.c_App_Secret, Sensitivity::Secret }, { c.c_oauth_token_secret, Sensitivity::Secret },
        { c.c_access_token_secret, Sensitivity::Secret }, { c.c_oauth_token, Sensitivity::Token },
        { c.c_oauth_verifier, Sensitivity::Token }, { c.c_access_token, Sensitivity::Token },
        { c.c_accesstoken2_0, Sensitivity::Token }, { c.c_refreshtoken2_0, Sensitivity::Token } };
}

} // namespace kivo

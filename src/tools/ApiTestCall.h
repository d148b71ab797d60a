// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Dictionary.h"

#include <QList>
#include <QString>

#include <utility>

namespace kivo {

class clsKivo;

// The explorer's test call: which client call a submit method names (any
// letter case), the parameters from the form and the call itself.
enum class TestMethod { None, Get, Post, PostMul };

TestMethod testMethod(const QString &submitMethod);

// Parameters from the form's pairs (name, typed value), in form order; for
// PostMul a pair named exactly "pic" carries "pic|unkonw|" and the typed path.
// A name that comes twice gives a message instead: the call is not to be sent.
struct TestCallParameters
{
    Dictionary param;
    QString message;
};

TestCallParameters testCallParameters(const QList<std::pair<QString, QString>> &pairs, TestMethod method);

// httpGet, httpPost or Postpic of apiPath with the base-URL flag on, or in
// the signed form httpGet1, httpPost1 or Postpic1; the answer as the client
// returns it. Nothing is sent for TestMethod::None.
enum class TestSigning { TokenAuthorized, Signed };
QString sendTestCall(clsKivo &client, const QString &apiPath, TestMethod method, Dictionary &param,
    TestSigning signing = TestSigning::TokenAuthorized);

} // namespace kivo

// SPDX-License-Identifier: MIT
#include "tools/ApiTestCall.h"

#include "client/clsKivo.h"

using namespace Qt::StringLiterals;

namespace kivo {

// Any other word, the empty one included, gives None, for which sendTestCall() sends nothing.
TestMethod testMethod(const QString &submitMethod)
{
    const QString method = submitMethod.toLower();
    if (method == u"get"_s)
        return TestMethod::Get;
    if (method == u"post"_s)
        return TestMethod::Post;
    if (method == u"postmul"_s)
        return TestMethod::PostMul;
    return TestMethod::None;
}

TestCallParameters testCallParameters(const QList<std::pair<QString, QString>> &pairs, TestMethod method)
{
    // Values go out as typed: the user writes wire text here.
    TestCallParameters result;
    for (const auto &[key, typed] : pairs) {
        // Checked before the add, so a repeated name neither replaces nor joins the earlier value;
        // the result then carries an empty param and the message.
        if (result.param.contains(key))
            return { {}, u"参数名“"_s + key + u"”出现了不止一次，测试调用没有发送。"_s };
        // A typed "/tmp/a.jpg" goes out as "pic|unkonw|/tmp/a.jpg". With Get or Post a pair named
        // "pic" keeps its plain value.
        result.param.add(
            key, method == TestMethod::PostMul && key == u"pic"_s ? u"pic|unkonw|"_s + typed : typed);
    }
    return result;
}

QString sendTestCall(
    clsKivo &client, const QString &apiPath, TestMethod method, Dictionary &param, TestSigning signing)
{
    const bool signedForm = signing == TestSigning::Signed;
    switch (method) {
    case TestMethod::Get:
        return signedForm ? client.httpGet1(apiPath, &param, true) : client.httpGet(apiPath, &param, true);
    case TestMethod::Post:
        return signedForm ? client.httpPost1(apiPath, &param, true) : client.httpPost(apiPath, &param, true);
    case TestMethod::PostMul:
        return signedForm ? client.Postpic1(apiPath, &param, true) : client.Postpic(apiPath, &param, true);
    case TestMethod::None:
        break;
    }
    return {};
}

} // namespace kivo

// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

namespace sandbox {

struct ApiParam
{
    QString name;
    bool required = false;
    QString type;
    QString description;
};

// One API call the sandbox serves: what its documentation page says, and
// the line that names it in the program's API list file.
struct ApiCall
{
    QString title;
    QString path; // below /api/, e.g. "t/add"
    QString listMethod; // "get", "post" or "postmul", as the list file says
    QString description;
    QList<ApiParam> params;
    QString example; // an answer, as JSON text

    QString httpMethod() const
    {
        return listMethod == u"get" ? QStringLiteral("GET") : QStringLiteral("POST");
    }
    bool multipart() const { return listMethod == u"postmul"; }
    QString docPath() const { return QStringLiteral("/doc/") + path; }
    // "title|path|a=&b=&c|method|/doc/path"
    QString listLine() const;
};

const QList<ApiCall> &apiCalls();
const ApiCall *findApiCall(const QString &path);

} // namespace sandbox

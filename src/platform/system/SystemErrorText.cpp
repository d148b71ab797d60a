// SPDX-License-Identifier: MIT
#include "platform/system/SystemErrorText.h"

#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace kivo {

QString systemErrorText(int errnum)
{
    switch (errnum) {
    case ENOENT:
        return u"文件或文件夹不存在"_s;
    case EACCES:
    case EPERM:
        return u"没有访问权限"_s;
    case EISDIR:
        return u"这是一个文件夹"_s;
    case ENOTDIR:
        return u"路径中有一部分不是文件夹"_s;
    case EEXIST:
        return u"已经存在"_s;
    case ENOSPC:
        return u"磁盘空间不足"_s;
    case EDQUOT:
        return u"超出了磁盘配额"_s;
    case EROFS:
        return u"文件系统是只读的"_s;
    case ENAMETOOLONG:
        return u"文件名太长"_s;
    case ELOOP:
        return u"符号链接层数过多"_s;
    case EIO:
        return u"输入输出错误"_s;
    case ENOMEM:
        return u"内存不足"_s;
    case EMFILE:
    case ENFILE:
        return u"打开的文件过多"_s;
    case EBUSY:
    case ETXTBSY:
        return u"文件正被占用"_s;
    case ENXIO:
    case ENODEV:
        return u"设备不存在"_s;
    default:
        return u"系统错误 %1：%2"_s.arg(errnum).arg(QString::fromLocal8Bit(std::strerror(errnum)));
    }
}

} // namespace kivo

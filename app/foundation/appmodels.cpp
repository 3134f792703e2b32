/*
 * Holds the app root's scope in a QPointer, so appModels() turns null once the scope is destroyed.
 */
#include "app/foundation/appmodels.h"

#include <QPointer>

#include "toolkit/ui/modelscope.h"

namespace corvalen::app {

namespace {

QPointer<toolkit::ModelScope> g_models;

} // namespace

toolkit::ModelScope *appModels()
{
    return g_models;
}

void setAppModels(toolkit::ModelScope *scope)
{
    g_models = scope;
}

} // namespace corvalen::app

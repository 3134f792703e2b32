add_library(corvalen_warnings INTERFACE)
target_compile_options(corvalen_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual
    $<$<BOOL:${CORVALEN_WERROR}>:-Werror>)
target_compile_definitions(corvalen_warnings INTERFACE
    QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER)

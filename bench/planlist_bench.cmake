target_link_libraries(planlist_bench PRIVATE app_plans_screens
                                              platform toolkit Qt6::Widgets)

// The lower library's header: includes nothing of the project.
int low_value();

// Appending to and taking from a list of wavetables.
#include "spectral/table_list.h"

#include "spectral/wavetable.h"

namespace synth {

void TableList::append(Wavetable* table)
{
    // An empty list takes the table as head; otherwise it is linked after the tail. The table
    // should not still be linked in another list, since its old neighbours are not updated.
    if (head == nullptr) {
        head = table;
    } else {
        tail->nextTable = table;
        table->previousTable = tail;
    }
    table->nextTable = nullptr;
    tail = table;
    table->ownerList = this;
}

Wavetable* TableList::takeHead()
{
    Wavetable* table = head;
    if (table == nullptr)
        return nullptr;
    head = table->nextTable;
    // When the head was the only table the tail is cleared too, so an empty list has both ends
    // null.
    if (head == nullptr)
        tail = nullptr;
    else
        head->previousTable = nullptr;
    table->previousTable = nullptr;
    table->nextTable = nullptr;
    table->ownerList = nullptr;
    return table;
}

} // namespace synth

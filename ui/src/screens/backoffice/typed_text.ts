// What a field whose value the core owns shows. What is typed shows at once
// and is sent; a state of the core replaces it only once the core has taken
// up the last text sent. A state made before that (an echo of an earlier
// keystroke, a reload or a timer that fired meanwhile) is older than what is
// shown, whatever value it carries.
export class TypedText {
  private waitingFor = 0;

  constructor(public text: string) {}

  // Typed text, sent to the core with the call id `callId`.
  typed(text: string, callId: number) {
    this.text = text;
    this.waitingFor = callId;
  }

  // A state of the core: the field's value in it, and the id of the last call
  // the core had taken up when it made it. True when the text changed.
  published(value: string, handled: number): boolean {
    if (handled < this.waitingFor || value === this.text) return false;
    this.text = value;
    return true;
  }
}
